#pragma once

// The commands and options of loftbay-cli, written once. The usage text, the dispatch, each command's parsing
// and the shell completion scripts are all made from this table, so that a command or option added here is
// known to all of them at once and cannot be offered by one and refused by another.
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace loftbay::cli {

class Cli;

// What a shell offers for an argument or an option's value.
struct Completion {
    enum Kind {
        nothing,  // free text: the shell offers nothing
        files,    // files and folders
        folders,  // folders only
        words,    // one of `list`
        profiles, // saved profile ids, from `loftbay-cli __complete profiles`
        uploads,  // stored names of this computer's unfinished uploads, from `loftbay-cli __complete uploads`
    };
    Kind kind = nothing;
    QStringList list; // the words of a `words` completion
};

struct Option {
    QString name;  // the long name, without its dashes; empty for a one-letter option
    QChar letter;  // the one-letter name, if any
    QString value; // the value's name in the usage text; empty for a flag and for a word list (shown itself)
    Completion completes;
    QString summary;     // one line, for the shells' descriptions
    QString usage;       // a global option's description in the usage text, when it says more than the summary
    QString environment; // a global option's variable, which it sets (and the usage text names)
    // A global option the completion scripts pass on to their `loftbay-cli __complete` calls, so that the
    // words come from the config folder the command line names.
    bool carried = false;
    // A global option that acts instead of a command (--help, --version): out of the usage line's synopsis.
    bool alone = false;

    bool takesValue() const { return !value.isEmpty() || completes.kind == Completion::words; }
    // As typed: --name, or -l for a one-letter option.
    QString spelling() const;
    // As the usage text shows it: "-h, --help", "--config-dir DIR", "--scope active|archive|both".
    QString shown() const;
};

struct Argument {
    enum Count { one, optional, many };
    QString name;
    Count count = one;
    Completion completes;
};

// A command's arguments once its options are taken out. Option values and flags are keyed by long name.
struct Arguments {
    QStringList positional;
    QHash<QString, QString> values;
    QStringList flags;
    std::optional<QString> error; // the usage error, as printed
};

struct Command {
    using Handler = QCoro::Task<int> (Cli::*)(Arguments);

    QString name{};
    QList<Argument> arguments{};
    QList<Option> options{};
    // Needs a session: takes --password-stdin for a sign-in of this run. Cli::run takes that out of the
    // arguments of every command without an --password-stdin of its own, so it is not among `options`.
    bool session = false;
    // For the completion scripts alone: out of the usage text and the completion, and given its arguments
    // unchecked, as it answers scripts that want no messages.
    bool hidden = false;
    QString summary{}; // one line, for the shells' descriptions
    QString usage{};   // the usage text's description, one line or several (split by '\n')
    Handler handler = nullptr;

    // The options a shell offers after the command: --password-stdin for a command that needs a session,
    // then its own.
    QList<Option> offered() const;
    // How its arguments complete: as the first one that completes to anything (no command has two).
    Completion argumentCompletion() const;
};

// The commands, in the order of the usage text.
const QList<Command>& commands();
const Command* findCommand(const QString& name);
// The options that come before the command, in the order of the usage text.
const QList<Option>& globalOptions();
const Option* findGlobalOption(const QString& spelling);
// --password-stdin: login's own option, and what every command that needs a session takes.
const Option& passwordStdinOption();

// Splits the command's options out of its arguments and checks their count: `error` when they are not what
// the command takes. Hidden commands get theirs as they are.
Arguments parseArguments(const Command& command, const QStringList& args);

QString usageText();

} // namespace loftbay::cli
