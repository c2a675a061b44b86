// The shell completion scripts of loftbay-cli, written from the command table. What depends on the user's data
// (saved profile ids, stored names of the uploads this computer knows) the scripts ask of
// `loftbay-cli __complete`, which reads the local files only and never the portal.
#include "cli/cli.h"
#include "cli/commands.h"

namespace loftbay::cli {

namespace {

// `text` in single quotes, for any of the three shells.
QString quoted(const QString& text) {
    // A single-quoted string cannot contain its own quote in bash or zsh, so each one closes the
    // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. fish reads that
    // sequence the same way.
    QString inner = text;
    inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

// The pointers lead into the static command table, so they outlive the list. The scripts take
// their commands from here, which keeps __complete out of what a user is offered.
QList<const Command*> shownCommands() {
    QList<const Command*> shown;
    for (const Command& command : commands())
        if (!command.hidden)
            shown << &command;
    return shown;
}

// Meant for the two kinds that depend on the user's data: anything other than profiles comes out
// as "uploads", so callers pick the kind first.
QString dynamicKind(const Completion& completion) {
    return completion.kind == Completion::profiles ? QStringLiteral("profiles") : QStringLiteral("uploads");
}

// Lines under a key, in the order the keys first came: commands (or options) that complete alike share one
// case of the script.
struct Groups {
    // The hash has no dependable order, so the keys are kept in a list as well; walking that list
    // gives the same script on each run.
    QStringList keys;
    QHash<QString, QStringList> names;

    // The test for a new key has to come before names[key], because that access creates the entry.
    // A name already filed under the key is skipped, since the same option turns up in several
    // commands.
    void add(const QString& key, const QString& name) {
        if (!names.contains(key))
            keys << key;
        if (!names[key].contains(name))
            names[key] << name;
    }
};

// ---- bash ----

// The assignment to COMPREPLY for the completion; empty for none.
QString bashReply(const Completion& completion) {
    switch (completion.kind) {
    case Completion::nothing:
        return QString();
    case Completion::files:
        // The double dash ends compgen's own options, so a current word that begins with a dash is
        // matched as text.
        return QStringLiteral(R"s(COMPREPLY=($(compgen -f -- "$cur")))s");
    case Completion::folders:
        return QStringLiteral(R"s(COMPREPLY=($(compgen -d -- "$cur")))s");
    case Completion::words:
        return QStringLiteral(R"s(COMPREPLY=($(compgen -W "%1" -- "$cur")))s")
            .arg(completion.list.join(QLatin1Char(' ')));
    case Completion::profiles:
    case Completion::uploads:
        // The config array expands to nothing or to the option and its folder as two separate
        // words, which keeps a folder name with spaces whole. Error output is thrown away so that
        // no message lands in the line being typed.
        return QStringLiteral(
                   R"s(COMPREPLY=($(compgen -W "$(loftbay-cli "${config[@]}" __complete %1 2>/dev/null)" -- "$cur")))s")
            .arg(dynamicKind(completion));
    }
    return QString();
}

// The script works in four steps: find the command and the config folder, complete the value of
// the option just before the cursor, offer the commands and global options while no command is
// there, and finally complete the command's own options or arguments. Each step returns when it
// has answered.
QString bashScript() {
    QStringList lines{
        QStringLiteral("# bash completion for loftbay-cli"),
        QStringLiteral("_loftbay_cli() {"),
        QStringLiteral("    local cur prev cmd i config=()"),
        QStringLiteral("    cur=${COMP_WORDS[COMP_CWORD]}"),
        QStringLiteral("    prev=${COMP_WORDS[COMP_CWORD-1]}"),
        QStringLiteral("    cmd="),
        // The command is the first word that is neither a global option nor its value.
        QStringLiteral("    for ((i = 1; i < COMP_CWORD; i++)); do"),
        QStringLiteral("        case ${COMP_WORDS[i]} in"),
    };
    // Options whose value must be stepped over without being kept. Without this, the file name in
    // "--ca-file x.pem upload" would be taken for the command.
    QStringList skipped;
    for (const Option& option : globalOptions()) {
        if (option.carried)
            lines << QStringLiteral(R"s(            %1) config+=(%1 "${COMP_WORDS[i+1]}"); ((i++)) ;;)s")
                         .arg(option.spelling());
        else if (option.takesValue())
            skipped << option.spelling();
    }
    // A case arm with an empty pattern is a syntax error in bash, so the line is left out when
    // there is nothing to skip.
    if (!skipped.isEmpty())
        lines << QStringLiteral("            %1) ((i++)) ;;").arg(skipped.join(QLatin1Char('|')));
    // The order of the arms counts: options with values are matched above, remaining dashed words
    // are passed over as flags, and the first plain word is the command and ends the loop.
    lines << QStringLiteral("            -*) ;;") << QStringLiteral("            *) cmd=${COMP_WORDS[i]}; break ;;")
          << QStringLiteral("        esac") << QStringLiteral("    done");

    // An option's value, whichever command it belongs to: the words of one option name are the same everywhere.
    Groups values;
    // Options are grouped by what they do, so --root, --folder, --chunk-mib and --workers share
    // one arm. For free text the action is a bare return, which offers nothing instead of falling
    // through to the command's file names.
    const auto addValue = [&](const Option& option) {
        if (!option.takesValue())
            return;
        const QString reply = bashReply(option.completes);
        const QString action = reply.isEmpty() ? QStringLiteral("return") : reply + QStringLiteral("; return");
        values.add(action, option.spelling());
    };
    for (const Option& option : globalOptions())
        addValue(option);
    for (const Command* command : shownCommands())
        for (const Option& option : command->offered())
            addValue(option);
    lines << QStringLiteral("    case $prev in");
    // Both places are filled in one arg call, so a percent sign inside the inserted text cannot be
    // mistaken for a place still to fill.
    for (const QString& action : std::as_const(values.keys))
        lines << QStringLiteral("        %1) %2 ;;").arg(values.names[action].join(QLatin1Char('|')), action);
    lines << QStringLiteral("    esac");

    // Options appear in their spelling() form, so --help is offered here and -h is not.
    QStringList first;
    for (const Command* command : shownCommands())
        first << command->name;
    for (const Option& option : globalOptions())
        first << option.spelling();
    lines << QStringLiteral("    if [[ -z $cmd ]]; then")
          << QStringLiteral(R"s(        COMPREPLY=($(compgen -W "%1" -- "$cur")))s").arg(first.join(QLatin1Char(' ')))
          << QStringLiteral("        return") << QStringLiteral("    fi");

    // The key is the full list of spellings, so commands that offer the same options fall
    // together: login, logout, use, tenants, roots, mkdir, resumable and discard all offer
    // --password-stdin alone and share one arm.
    Groups options;
    Groups arguments;
    for (const Command* command : shownCommands()) {
        QStringList spellings;
        for (const Option& option : command->offered())
            spellings << option.spelling();
        if (!spellings.isEmpty())
            options.add(spellings.join(QLatin1Char(' ')), command->name);
        // Commands without anything to complete get no arm. resume and discard both complete to
        // stored upload names and end up in one.
        const QString reply = bashReply(command->argumentCompletion());
        if (!reply.isEmpty())
            arguments.add(reply, command->name);
    }
    lines << QStringLiteral("    local options=") << QStringLiteral("    case $cmd in");
    for (const QString& offered : std::as_const(options.keys))
        lines << QStringLiteral(R"s(        %1) options="%2" ;;)s")
                     .arg(options.names[offered].join(QLatin1Char('|')), offered);
    // The test for a dash comes before the arguments, so options can be completed anywhere after
    // the command, even where a file or a profile id is expected.
    lines << QStringLiteral("    esac") << QStringLiteral("    if [[ $cur == -* ]]; then")
          << QStringLiteral(R"s(        COMPREPLY=($(compgen -W "$options" -- "$cur")))s")
          << QStringLiteral("        return") << QStringLiteral("    fi") << QStringLiteral("    case $cmd in");
    for (const QString& reply : std::as_const(arguments.keys))
        lines << QStringLiteral("        %1) %2 ;;").arg(arguments.names[reply].join(QLatin1Char('|')), reply);
    // With "-o filenames" bash treats the replies as file names, adding a slash to folders and
    // escaping spaces. The empty string at the end gives the script its final newline.
    lines << QStringLiteral("    esac") << QStringLiteral("}")
          << QStringLiteral("complete -o filenames -F _loftbay_cli loftbay-cli") << QString();
    return lines.join(QLatin1Char('\n'));
}

// ---- zsh ----

// The action of an _arguments spec.
QString zshAction(const Completion& completion) {
    switch (completion.kind) {
    case Completion::nothing:
        // An empty action still leaves a valid spec: zsh knows that a value is due and offers
        // nothing for it.
        return QString();
    case Completion::files:
        return QStringLiteral("_files");
    case Completion::folders:
        return QStringLiteral("_files -/");
    case Completion::words:
        return QLatin1Char('(') + completion.list.join(QLatin1Char(' ')) + QLatin1Char(')');
    case Completion::profiles:
    case Completion::uploads:
        // The (f) flag splits the output at line ends, so __complete has to print one word per
        // line, and a word containing spaces stays in one piece.
        return QStringLiteral(R"s((${(f)"$(loftbay-cli $config __complete %1 2>/dev/null)"}))s")
            .arg(dynamicKind(completion));
    }
    return QString();
}

// The description stands between square brackets in the spec, so a bracket inside it would end it
// early unless escaped.
QString zshDescription(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('['), QStringLiteral("\\[")).replace(QLatin1Char(']'), QStringLiteral("\\]"));
    return escaped;
}

// Gives specs such as '--scope[which files]:scope:(active archive both)'. A flag stops after the
// closing bracket; the two colons that follow otherwise tell zsh that the option takes a value.
QString zshOption(const Option& option) {
    QString spec = option.spelling() + QLatin1Char('[') + zshDescription(option.summary) + QLatin1Char(']');
    if (option.takesValue()) {
        const QString message = option.completes.kind == Completion::files     ? QStringLiteral("file")
                                : option.completes.kind == Completion::folders ? QStringLiteral("folder")
                                                                               : option.name;
        spec += QLatin1Char(':') + message + QLatin1Char(':') + zshAction(option.completes);
    }
    return quoted(spec);
}

// Completion has two levels: the outer _arguments call handles the global options and finds the
// command, and an inner one, picked by the command's name, handles what comes after it.
QString zshScript() {
    QStringList lines{
        QStringLiteral("#compdef loftbay-cli"), QStringLiteral("# zsh completion for loftbay-cli"),
        QStringLiteral("_loftbay_cli() {"),     QStringLiteral("    local -a commands config"),
        QStringLiteral("    commands=("),
    };
    // _describe reads each entry as a name and a description with a colon between them, so a
    // command name must not contain a colon.
    for (const Command* command : shownCommands())
        lines << QStringLiteral("        ") + quoted(command->name + QLatin1Char(':') + command->summary);
    // zsh counts words from 1 and the first is the program, so the search starts at 2. It has to
    // run before _arguments, whose "*::" spec narrows the words to those from the command on and
    // would hide the global options.
    lines << QStringLiteral("    )") << QStringLiteral("    local i")
          << QStringLiteral("    for ((i = 2; i < CURRENT; i++)); do");
    for (const Option& option : globalOptions())
        if (option.carried)
            lines << QStringLiteral("        [[ ${words[i]} == %1 ]] && config+=(%1 ${words[i+1]})")
                         .arg(option.spelling());
    lines << QStringLiteral("    done") << QStringLiteral("    _arguments -C \\");
    // Each spec ends in a backslash because the whole list is one shell command; a line without it
    // would cut the call short.
    for (const Option& option : globalOptions())
        lines << QStringLiteral("        %1 \\").arg(zshOption(option));
    lines << QStringLiteral("        '1:command:->command' \\")
          << QStringLiteral("        '*::argument:->argument' && return") << QStringLiteral("    case $state in")
          << QStringLiteral("        command) _describe -t commands 'loftbay-cli command' commands ;;")
          << QStringLiteral("        argument)") << QStringLiteral("            case ${words[1]} in");
    for (const Command* command : shownCommands()) {
        QStringList specs;
        for (const Option& option : command->offered())
            specs << zshOption(option);
        // Positions are numbered from 1, while a repeating argument takes a star and uses up no
        // number. login gets '1:server:' and '2:email:', upload gets '*:path:_files', and
        // STORED_NAME is shown as "stored name".
        int position = 0;
        for (const Argument& argument : command->arguments) {
            const QString message = argument.name.toLower().replace(QLatin1Char('_'), QLatin1Char(' '));
            const QString place = argument.count == Argument::many ? QStringLiteral("*") : QString::number(++position);
            specs << quoted(place + QLatin1Char(':') + message + QLatin1Char(':') + zshAction(argument.completes));
        }
        // profiles and status have neither options nor arguments; an arm for them would end in a
        // backslash with no spec after it.
        if (specs.isEmpty())
            continue;
        lines << QStringLiteral("                %1) _arguments \\").arg(command->name);
        // The last spec closes the arm with two semicolons where the others continue the line.
        for (qsizetype i = 0; i < specs.size(); ++i)
            lines << QStringLiteral("                        ") + specs[i] +
                         (i + 1 < specs.size() ? QStringLiteral(" \\") : QStringLiteral(" ;;"));
    }
    // zsh loads the file as the body of the completion function, so the first use must call the
    // function it has just defined; otherwise that first attempt would offer nothing.
    lines << QStringLiteral("            esac ;;") << QStringLiteral("    esac") << QStringLiteral("}")
          << QStringLiteral(R"s(_loftbay_cli "$@")s") << QString();
    return lines.join(QLatin1Char('\n'));
}

// ---- fish ----

QString fishName(const Option& option) {
    // --help becomes "-s h -l help" and the nameless -v becomes "-s v".
    QStringList parts;
    if (!option.letter.isNull())
        parts << QStringLiteral("-s ") + option.letter;
    if (!option.name.isEmpty())
        parts << QStringLiteral("-l ") + option.name;
    return parts.join(QLatin1Char(' '));
}

// The words of a dynamic completion, asked of loftbay-cli with the options the command line carries.
QString fishDynamic(const Completion& completion) {
    // fish does not expand plain parentheses inside double quotes, so complete stores the command
    // as text and runs it at each completion. That keeps the words current after a profile or an
    // upload is added.
    return QStringLiteral(R"s("(loftbay-cli (__loftbay_cli_config) __complete %1 2>/dev/null)")s")
        .arg(dynamicKind(completion));
}

QString fishOption(const Option& option) {
    QString spec = fishName(option);
    if (option.takesValue()) {
        switch (option.completes.kind) {
        case Completion::nothing:
            // The x flag demands a value and rules out file names, which suits free text: nothing
            // is offered, yet fish knows the next word belongs to the option.
            spec += QStringLiteral(" -x");
            break;
        case Completion::files:
            // The capital F brings file names back for this option, after the script has switched
            // them off for the whole program.
            spec += QStringLiteral(" -r -F");
            break;
        case Completion::folders:
            spec += QStringLiteral(R"s( -x -a "(__fish_complete_directories)")s");
            break;
        case Completion::words:
            spec += QStringLiteral(" -x -a ") + quoted(option.completes.list.join(QLatin1Char(' ')));
            break;
        case Completion::profiles:
        case Completion::uploads:
            spec += QStringLiteral(" -x -a ") + fishDynamic(option.completes);
            break;
        }
    }
    return spec + QStringLiteral(" -d ") + quoted(option.summary);
}

// What fish offers for the arguments of a command; empty for nothing.
QString fishArgument(const Completion& completion) {
    // The same choices as for an option's value, but without the flags that demand one, as these
    // words stand on their own. An empty result tells fishScript to write no line.
    switch (completion.kind) {
    case Completion::nothing:
        return QString();
    case Completion::files:
        return QStringLiteral("-F");
    case Completion::folders:
        return QStringLiteral(R"s(-a "(__fish_complete_directories)")s");
    case Completion::words:
        return QStringLiteral("-a ") + quoted(completion.list.join(QLatin1Char(' ')));
    case Completion::profiles:
    case Completion::uploads:
        return QStringLiteral("-a ") + fishDynamic(completion);
    }
    return QString();
}

// The script consists of a helper that finds the carried options, the completions that hold until
// a command is typed, and those that hold after particular commands.
QString fishScript() {
    QStringList lines{QStringLiteral("# fish completion for loftbay-cli"),
                      // Command substitution splits on lines alone: an option and its value go on lines of their own.
                      QStringLiteral("function __loftbay_cli_config"),
                      QStringLiteral("    set -l words (commandline -opc)")};
    // The helper looks for the option among the words before the cursor and prints it with the
    // word that follows, found at the next index. The "and" ties the printing to the search, so
    // without the option nothing is printed and the call to __complete runs with the default
    // folder.
    for (const Option& option : globalOptions())
        if (option.carried)
            lines << QStringLiteral("    set -l i (contains -i -- %1 $words)").arg(option.spelling())
                  << QStringLiteral("    and printf '%s\\n' %1 $words[(math $i + 1)]").arg(option.spelling());
    lines << QStringLiteral("end");

    QStringList names;
    for (const Command* command : shownCommands())
        names << command->name;
    // The command names are filled in when fish reads the script, because $commands stands in
    // double quotes. The line that sets the variable must therefore come before all lines that
    // begin with this text.
    const QString start =
        QStringLiteral(R"s(complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" )s");
    // The second line turns file names off for the whole program; the specs that want them switch
    // them on again one by one.
    lines << QStringLiteral("set -l commands ") + names.join(QLatin1Char(' '))
          << QStringLiteral("complete -c loftbay-cli -f");
    // Global options are offered up to the command and no further, which matches their place on
    // the command line.
    for (const Option& option : globalOptions())
        lines << start + fishOption(option);
    for (const Command* command : shownCommands())
        lines << start + QStringLiteral("-a %1 -d %2").arg(command->name, quoted(command->summary));

    // The complete fish spec is the key, so an option with the same description in several
    // commands gives one line that names them all: --password-stdin is written once, not once per
    // command.
    Groups groups;
    for (const Command* command : shownCommands())
        for (const Option& option : command->offered())
            groups.add(fishOption(option), command->name);
    // Argument completions go into the same groups and come out after the options. resume and
    // discard share one line here too.
    for (const Command* command : shownCommands())
        if (const QString spec = fishArgument(command->argumentCompletion()); !spec.isEmpty())
            groups.add(spec, command->name);
    // The names are joined with spaces, as __fish_seen_subcommand_from takes them as separate
    // arguments and holds when one of them has been typed.
    for (const QString& spec : std::as_const(groups.keys))
        lines << QStringLiteral(R"s(complete -c loftbay-cli -n "__fish_seen_subcommand_from %1" %2)s")
                     .arg(groups.names[spec].join(QLatin1Char(' ')), spec);
    lines << QString();
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// The shell's name must match exactly, in lower case. Each call builds the script afresh from the
// tables, and a shell without a script gives an empty optional rather than an empty text, so the
// caller can tell the two apart.
std::optional<QString> Cli::completionScript(const QString& shell) {
    if (shell == QLatin1String("bash"))
        return bashScript();
    if (shell == QLatin1String("zsh"))
        return zshScript();
    if (shell == QLatin1String("fish"))
        return fishScript();
    return std::nullopt;
}

} // namespace loftbay::cli
