/*
 * Holds the tables of commands and global options and the code that reads them. A command line's
 * path starts with findCommand, which gives the table entry; parseArguments then takes out that
 * entry's options and has argumentError check the words left over; the entry's handler is the
 * member of Cli that receives the result. usageText lays out the same tables as text. Both tables
 * are built once, at their first use, and never changed after, so pointers and references into
 * them stay good for as long as the program runs.
 */
#include "cli/commands.h"

#include "cli/cli.h"

#include <algorithm>

namespace loftbay::cli {

namespace {

// Where a command's description starts in the usage text, and the width beyond which it goes below the
// command instead of beside it.
constexpr qsizetype kDescriptionColumn = 42;
// With the description at column 42, a first line of up to 58 characters still fits beside a short
// command. The later lines of a description are not measured, so their author has to keep them
// short.
constexpr qsizetype kWidth = 100;

// The tables copy these constants when they are first built. A static initializer in another
// source file that called commands() or globalOptions() could run before these are set up, so ask
// for the tables from main onwards.
const Completion kNothing;
const Completion kFiles{Completion::files, {}};
const Completion kFolders{Completion::folders, {}};

// Fills the four fields that most options need. The letter, usage, environment, carried and alone
// fields keep their defaults until the caller sets them; an option with an empty name has to be
// given a letter, or spelling() has nothing to show.
Option makeOption(QString name, QString value, Completion completes, QString summary) {
    Option o;
    o.name = std::move(name);
    o.value = std::move(value);
    o.completes = std::move(completes);
    o.summary = std::move(summary);
    return o;
}

// An empty list gives an empty string, because value(0) does not fail out of range, and a single
// name comes back as it is. Two names give "SERVER and EMAIL", three give "A, B and C".
QString joinedWithAnd(const QStringList& names) {
    if (names.size() < 2)
        return names.value(0);
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
}

// Why the command cannot take these positional arguments, or none.
std::optional<QString> argumentError(const Command& command, const QStringList& positional) {
    // The checks run from the special cases to the general one, and the order matters: the empty
    // list is settled first, so that first() further down has an element to return.
    const QList<Argument>& arguments = command.arguments;
    const qsizetype count = positional.size();
    if (arguments.isEmpty())
        return count == 0 ? std::nullopt : std::optional(command.name + QStringLiteral(" takes no arguments"));
    QStringList required;
    qsizetype optional = 0;
    bool many = false;
    // An argument that may repeat is counted as required too, since it needs at least one word.
    // For login this leaves two required names and no optional one; for tenants, none required and
    // one optional.
    for (const Argument& argument : arguments) {
        if (argument.count == Argument::optional)
            ++optional;
        else
            required << argument.name;
        many = many || argument.count == Argument::many;
    }
    const Argument& only = arguments.first();
    // Applies when the single argument is a mandatory word list, as for completion, whose error
    // reads "completion needs one of bash, zsh, fish". An optional word list would go on to the
    // plain count check, with its words not compared.
    if (arguments.size() == 1 && only.completes.kind == Completion::words && only.count == Argument::one) {
        // A fixed word list: any other word is as wrong as none.
        if (count == 1 && only.completes.list.contains(positional.first()))
            return std::nullopt;
        return command.name + QStringLiteral(" needs one of ") + only.completes.list.join(QStringLiteral(", "));
    }
    // A repeating argument takes away the upper limit: upload accepts one path or a hundred, and
    // fails on none with "upload needs at least one PATH".
    if (many) {
        if (count >= required.size())
            return std::nullopt;
        return command.name + QStringLiteral(" needs at least one ") + joinedWithAnd(required);
    }
    // The accepted range runs from the required count to required plus optional: exactly 2 for
    // login, 0 to 1 for ls.
    if (count >= required.size() && count <= required.size() + optional)
        return std::nullopt;
    // Reached with too many words, as a count of zero has passed already. The wording suits a
    // command with a single optional argument: two words after tenants give "tenants takes at most
    // one ID".
    if (required.isEmpty())
        return command.name + QStringLiteral(" takes at most one ") + arguments.first().name;
    // Serves for too few and too many words alike: login with one word or with three says "login
    // needs SERVER and EMAIL".
    return command.name + QStringLiteral(" needs ") + joinedWithAnd(required);
}

// Builds lines such as "ls [FOLDER] [--scope active|archive|both]". It reads the command's own
// options rather than offered(), so --password-stdin shows up beside login alone; for the commands
// that need a session, usageText explains it in a paragraph of its own.
QString synopsis(const Command& command) {
    QStringList parts{command.name};
    for (const Argument& argument : command.arguments) {
        // A word list stands in for the argument's name, so completion is shown as "completion
        // bash|zsh|fish" and the name SHELL does not appear.
        QString shown = argument.completes.kind == Completion::words ? argument.completes.list.join(QLatin1Char('|'))
                                                                     : argument.name;
        if (argument.count == Argument::optional)
            shown = QLatin1Char('[') + shown + QLatin1Char(']');
        else if (argument.count == Argument::many)
            shown += QStringLiteral("...");
        parts << shown;
    }
    for (const Option& option : command.options)
        parts << QLatin1Char('[') + option.shown() + QLatin1Char(']');
    return parts.join(QLatin1Char(' '));
}

// `left`, then `text` from `column` on (three spaces at least); lines of `text` after its first are indented to
// the column. When the first line would pass the width, all of `text` goes below.
QString columns(const QString& left, const QString& text, qsizetype column) {
    // Splitting yields at least one element even for an empty text, so first() below is valid.
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QString indent(column, QLatin1Char(' '));
    QString result = left;
    // A left part of 20 characters with column 42 gets 22 spaces. One of 41 gets the minimum of
    // three, so its text starts at 44, slightly out of line but still separated.
    result += QString(std::max<qsizetype>(column - left.size(), 3), QLatin1Char(' '));
    if (result.size() + lines.first().size() > kWidth)
        result = left + QLatin1Char('\n') + indent;
    result += lines.first();
    for (const QString& line : lines.mid(1))
        result += QLatin1Char('\n') + indent + line;
    return result;
}

} // namespace

// This form identifies an option throughout: offered(), findGlobalOption and the completion
// scripts all compare or print it. The long name wins when there are two, so help gives "--help",
// while the nameless verbose option gives "-v".
QString Option::spelling() const {
    return name.isEmpty() ? QStringLiteral("-") + letter : QStringLiteral("--") + name;
}

QString Option::shown() const {
    // The letter is put in front only when there is a long name as well; without one, spelling()
    // has produced the letter already and it would appear twice.
    QString text = spelling();
    if (!name.isEmpty() && !letter.isNull())
        text = QStringLiteral("-") + letter + QStringLiteral(", ") + text;
    // A named value takes precedence over a word list, so an option that should show its words
    // must leave its value name empty, as --scope does.
    if (!value.isEmpty())
        text += QLatin1Char(' ') + value;
    else if (completes.kind == Completion::words)
        text += QLatin1Char(' ') + completes.list.join(QLatin1Char('|'));
    return text;
}

// Returns copies, so a caller may keep or change the list without touching the table.
QList<Option> Command::offered() const {
    QList<Option> all;
    if (session)
        all << passwordStdinOption();
    // If a session command also listed --password-stdin among its own options, it would be offered
    // twice; this drops the second one. login is not marked as needing a session, so its own entry
    // passes.
    for (const Option& option : options)
        if (option.spelling() != passwordStdinOption().spelling() || !session)
            all << option;
    return all;
}

Completion Command::argumentCompletion() const {
    // Arguments that complete to nothing are passed over, so a free-text argument in front does
    // not hide a later one that has something to offer.
    for (const Argument& argument : arguments)
        if (argument.completes.kind != Completion::nothing)
            return argument.completes;
    return kNothing;
}

// One shared object serves both login's table entry and offered(), which keeps the spelling and
// the description the same in both.
const Option& passwordStdinOption() {
    static const Option option = makeOption(QStringLiteral("password-stdin"), QString(), kNothing,
                                            QStringLiteral("read the password from standard input"));
    return option;
}

const QList<Option>& globalOptions() {
    static const QList<Option> options = [] {
        // The one global option marked as carried: saved profile ids and unfinished uploads are
        // looked up in this folder, so a completion that left it out would offer the words of
        // another folder.
        Option configDir = makeOption(QStringLiteral("config-dir"), QStringLiteral("DIR"), kFolders,
                                      QStringLiteral("keep profiles, jobs and caches in DIR"));
        configDir.environment = QStringLiteral("LOFTBAY_CONFIG_DIR");
        configDir.carried = true;
        Option caFile = makeOption(QStringLiteral("ca-file"), QStringLiteral("FILE"), kFiles,
                                   QStringLiteral("also trust the certificate authorities in FILE"));
        caFile.environment = QStringLiteral("LOFTBAY_CA_FILE");
        Option json =
            makeOption(QStringLiteral("json"), QString(), kNothing, QStringLiteral("one JSON object per line"));
        json.usage = QStringLiteral("one JSON object per line; every failure as an \"error\" event");
        // Without a long name this option is known as "-v" in lookups, in the usage text and in
        // the scripts.
        Option verbose =
            makeOption(QString(), QString(), kNothing, QStringLiteral("the upload engine diagnostic lines"));
        verbose.letter = QLatin1Char('v');
        verbose.usage = QStringLiteral("the upload engine's diagnostic lines on standard error");
        Option version =
            makeOption(QStringLiteral("version"), QString(), kNothing, QStringLiteral("the program version"));
        version.usage = QStringLiteral("the program's version");
        // Keeps --version out of the synopsis line; it is still listed under the options and
        // offered by the shells.
        version.alone = true;
        Option help = makeOption(QStringLiteral("help"), QString(), kNothing, QStringLiteral("usage"));
        help.letter = QLatin1Char('h');
        help.usage = QStringLiteral("this text");
        help.alone = true;
        return QList<Option>{configDir, caFile, json, verbose, version, help};
    }();
    return options;
}

// Accepts either form, so "-h" and "--help" find the same entry. The whole word has to match:
// "--config-dir=DIR" finds nothing unless the caller cuts it at the equals sign first. Null means
// the word is not a global option.
const Option* findGlobalOption(const QString& spelling) {
    for (const Option& option : globalOptions())
        if (option.spelling() == spelling ||
            (!option.letter.isNull() && spelling == QStringLiteral("-") + option.letter))
            return &option;
    return nullptr;
}

// The handlers are private members of Cli, which can be named here because Cli declares this
// function a friend. The designated initializers must follow the order in which Command declares
// its fields, and a field left out keeps its default.
const QList<Command>& commands() {
    static const QList<Command> table = [] {
        const Completion shells{Completion::words,
                                {QStringLiteral("bash"), QStringLiteral("zsh"), QStringLiteral("fish")}};
        const Completion scopes{Completion::words,
                                {QStringLiteral("active"), QStringLiteral("archive"), QStringLiteral("both")}};
        const Completion profiles{Completion::profiles, {}};
        const Completion uploads{Completion::uploads, {}};
        // Without a second parameter the argument completes to nothing, as a server or an e-mail
        // address does.
        const auto one = [](const char* name, Completion completes = {}) {
            return Argument{QString::fromLatin1(name), Argument::one, std::move(completes)};
        };
        const auto optional = [](const char* name) {
            return Argument{QString::fromLatin1(name), Argument::optional, kNothing};
        };
        // Moving an entry here reorders the usage text and the lists in all three completion
        // scripts. The last entry is hidden and has no texts, as neither place shows it.
        return QList<Command>{
            {.name = QStringLiteral("login"),
             .arguments = {one("SERVER"), one("EMAIL")},
             .options = {passwordStdinOption()},
             .summary = QStringLiteral("sign in; the profile is saved and made active"),
             .usage = QStringLiteral("sign in; the profile is saved and made active"),
             .handler = &Cli::_login},
            {.name = QStringLiteral("logout"),
             .session = true,
             .summary = QStringLiteral("sign out the active profile"),
             .usage = QStringLiteral("sign out the active profile (kept, without secrets)"),
             .handler = &Cli::_logout},
            {.name = QStringLiteral("profiles"),
             .summary = QStringLiteral("list the saved profiles"),
             .usage = QStringLiteral("saved profiles: id, name, e-mail, server, active mark"),
             .handler = &Cli::_profiles},
            {.name = QStringLiteral("use"),
             .arguments = {one("PROFILE_ID", profiles)},
             .session = true,
             .summary = QStringLiteral("make a saved profile active and sign in with it"),
             .usage = QStringLiteral("make a saved profile active and sign in with it"),
             .handler = &Cli::_use},
            {.name = QStringLiteral("tenants"),
             .arguments = {optional("ID")},
             .session = true,
             .summary = QStringLiteral("list tenants, or switch to one"),
             .usage = QStringLiteral("list tenants, or switch to tenant ID"),
             .handler = &Cli::_tenants},
            {.name = QStringLiteral("roots"),
             .session = true,
             .summary = QStringLiteral("list the upload roots"),
             .usage = QStringLiteral("upload roots: relative path, name, selected mark"),
             .handler = &Cli::_roots},
            {.name = QStringLiteral("ls"),
             .arguments = {optional("FOLDER")},
             .options = {makeOption(QStringLiteral("scope"), QString(), scopes, QStringLiteral("which files"))},
             .session = true,
             .summary = QStringLiteral("list folders and files"),
             .usage = QStringLiteral("folders, files (size, status), deleted count"),
             .handler = &Cli::_ls},
            {.name = QStringLiteral("mkdir"),
             .arguments = {one("FOLDER")},
             .session = true,
             .summary = QStringLiteral("create a folder in the selected root"),
             .usage = QStringLiteral("create a folder (parents first) in the selected root"),
             .handler = &Cli::_mkdir},
            {.name = QStringLiteral("upload"),
             .arguments = {Argument{QStringLiteral("PATH"), Argument::many, kFiles}},
             .options = {makeOption(QStringLiteral("root"), QStringLiteral("RELPATH"), kNothing,
                                    QStringLiteral("upload root")),
                         makeOption(QStringLiteral("folder"), QStringLiteral("FOLDER"), kNothing,
                                    QStringLiteral("destination folder")),
                         makeOption(QStringLiteral("chunk-mib"), QStringLiteral("N"), kNothing,
                                    QStringLiteral("chunk size in MiB")),
                         makeOption(QStringLiteral("workers"), QStringLiteral("N"), kNothing,
                                    QStringLiteral("parallel workers"))},
             .session = true,
             .summary = QStringLiteral("upload files and folder trees"),
             .usage = QStringLiteral("upload files and folder trees (hidden files skipped);\n"
                                     "FOLDER is made when missing; chunk size and workers are\n"
                                     "the portal's choices, for this command only; Ctrl-C\n"
                                     "stops (the running job saved paused), twice quits at once"),
             .handler = &Cli::_upload},
            {.name = QStringLiteral("resumable"),
             .session = true,
             .summary = QStringLiteral("list the resumable uploads"),
             .usage = QStringLiteral("resumable uploads with their status"),
             .handler = &Cli::_resumable},
            {.name = QStringLiteral("resume"),
             .arguments = {one("STORED_NAME", uploads)},
             .options = {makeOption(QStringLiteral("file"), QStringLiteral("PATH"), kFiles,
                                    QStringLiteral("send this file"))},
             .session = true,
             .summary = QStringLiteral("resume an upload"),
             .usage = QStringLiteral("resume one, from PATH when given (same size and content)"),
             .handler = &Cli::_resume},
            {.name = QStringLiteral("discard"),
             .arguments = {one("STORED_NAME", uploads)},
             .session = true,
             .summary = QStringLiteral("forget an upload and delete its partial data"),
             .usage = QStringLiteral("forget it and delete its partial data on the portal"),
             .handler = &Cli::_discard},
            {.name = QStringLiteral("status"),
             .summary = QStringLiteral("the active profile and whether its session is usable"),
             .usage = QStringLiteral("the active profile, server, tenant, root, whether its\n"
                                     "session is usable and a credential service is there"),
             .handler = &Cli::_status},
            {.name = QStringLiteral("completion"),
             .arguments = {one("SHELL", shells)},
             .summary = QStringLiteral("print a shell completion script"),
             .usage = QStringLiteral("the shell completion script"),
             .handler = &Cli::_completion},
            {.name = QStringLiteral("__complete"), .hidden = true, .handler = &Cli::_completeWords},
        };
    }();
    return table;
}

// Compares the whole name with case and also finds hidden commands, which is how the scripts'
// calls to __complete reach their handler. An unknown name gives null.
const Command* findCommand(const QString& name) {
    for (const Command& command : commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

// Stops at the first bad option, leaving whatever was collected up to then in the result, so the
// error has to be looked at before the other fields are used. Options and positional words may
// come in any order.
Arguments parseArguments(const Command& command, const QStringList& args) {
    Arguments p;
    // Nothing is interpreted here: words that look like options stay positional, and no error can
    // come of them.
    if (command.hidden) {
        p.positional = args;
        return p;
    }
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Words with a single dash and a bare "--" do not pass this test and count as positional.
        if (a.startsWith(QLatin1String("--")) && a.size() > 2) {
            QString name = a.mid(2);
            QString value;
            // The first equals sign divides the word, so "--folder=a=b" sets folder to "a=b".
            // "--root=" counts as a value given inline, an empty one, and does not take the next
            // word.
            const qsizetype eq = name.indexOf(QLatin1Char('='));
            bool inlineValue = false;
            if (eq >= 0) {
                value = name.mid(eq + 1);
                name = name.left(eq);
                inlineValue = true;
            }
            // Looks among the command's own options alone. The --password-stdin of a session
            // command must be gone from the words by now, or it would be refused as unknown.
            const auto option = std::find_if(command.options.begin(), command.options.end(),
                                             [&](const Option& o) { return o.name == name; });
            if (option != command.options.end() && option->takesValue()) {
                if (!inlineValue) {
                    if (i + 1 >= args.size()) {
                        p.error = QStringLiteral("--%1 needs a value").arg(name);
                        return p;
                    }
                    // The next word is taken whatever it looks like, and the index moves past it
                    // so that it is not read again as a positional word: "--root --folder" sets
                    // root to "--folder".
                    value = args[++i];
                }
                // An option given twice keeps its last value. The value is stored as typed, with
                // no comparison against a word list, so judging it is left to the handler.
                p.values.insert(name, value);
            } else if (option != command.options.end() && !inlineValue) {
                p.flags << name;
            } else {
                // A flag written with a value, such as "--password-stdin=x", ends here as well,
                // because a flag is accepted above only without an equals sign.
                p.error = QStringLiteral("unknown option --%1").arg(name);
                return p;
            }
        } else {
            p.positional << a;
        }
    }
    // The count can be judged only now, when the options and their values have been taken out of
    // the words.
    p.error = argumentError(command, p.positional);
    return p;
}

// The result has no newline at its end, so whoever prints it adds one.
QString usageText() {
    QStringList synopsis{QStringLiteral("Usage: loftbay-cli")};
    for (const Option& option : globalOptions())
        if (!option.alone)
            synopsis << QLatin1Char('[') + option.shown() + QLatin1Char(']');
    synopsis << QStringLiteral("COMMAND [ARGS]");

    QStringList lines{synopsis.join(QLatin1Char(' ')), QString(), QStringLiteral("Commands:")};
    // The local list above hides the function of the same name, hence the qualified call. The two
    // spaces of indent are part of the left column and count towards the 42.
    for (const Command& command : commands())
        if (!command.hidden)
            lines << columns(QStringLiteral("  ") + cli::synopsis(command), command.usage, kDescriptionColumn);
    lines << QString()
          << QStringLiteral(
                 "Commands that need a session take --password-stdin: when no stored token or password can be used,")
          << QStringLiteral(
                 "the active profile signs in for this run with the password on standard input (or LOFTBAY_PASSWORD).")
          << QString() << QStringLiteral("Options:");

    // The options' descriptions line up after the longest of them.
    qsizetype column = 0;
    // Adds two characters of indent and a gap of three. The longest option, "--config-dir DIR",
    // has 16 characters, so the descriptions start at column 21.
    for (const Option& option : globalOptions())
        column = std::max(column, option.shown().size() + 2 + 3);
    for (const Option& option : globalOptions()) {
        // The longer text wins when there is one. --config-dir has none, so it shows its summary
        // followed by "(or LOFTBAY_CONFIG_DIR)".
        QString text = option.usage.isEmpty() ? option.summary : option.usage;
        if (!option.environment.isEmpty())
            text += QStringLiteral(" (or %1)").arg(option.environment);
        lines << columns(QStringLiteral("  ") + option.shown(), text, column);
    }
    lines << QString()
          << QStringLiteral(
                 "Exit codes: 0 success, 1 failure, 2 usage, 3 sign-in required, 130 interrupted (jobs paused).");
    return lines.join(QLatin1Char('\n'));
}

} // namespace loftbay::cli
