// The shell completion scripts of loftbay-cli. Commands and options are written out here; what depends on the
// user's data (saved profile ids, stored names of the uploads this computer knows) the scripts ask of
// `loftbay-cli __complete`, which reads the local files only and never the portal.
#include "cli/cli.h"

namespace loftbay::cli {

namespace {

const char* const kBash = R"BASH(# bash completion for loftbay-cli
_loftbay_cli() {
    local cur prev cmd i config=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    cmd=
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --config-dir) config=(--config-dir "${COMP_WORDS[i+1]}"); ((i++)) ;;
            --ca-file) ((i++)) ;;
            -*) ;;
            *) cmd=${COMP_WORDS[i]}; break ;;
        esac
    done
    case $prev in
        --config-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --ca-file|--file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --scope) COMPREPLY=($(compgen -W "active archive both" -- "$cur")); return ;;
        --root|--folder|--chunk-mib|--workers) return ;;
    esac
    if [[ -z $cmd ]]; then
        COMPREPLY=($(compgen -W "login logout profiles use tenants roots ls mkdir upload resumable resume discard status completion --config-dir --ca-file --json -v --version --help" -- "$cur"))
        return
    fi
    local options="--password-stdin"
    case $cmd in
        ls) options+=" --scope" ;;
        upload) options+=" --root --folder --chunk-mib --workers" ;;
        resume) options+=" --file" ;;
        completion) COMPREPLY=($(compgen -W "bash zsh fish" -- "$cur")); return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $cmd in
        use) COMPREPLY=($(compgen -W "$(loftbay-cli "${config[@]}" __complete profiles 2>/dev/null)" -- "$cur")) ;;
        resume|discard) COMPREPLY=($(compgen -W "$(loftbay-cli "${config[@]}" __complete uploads 2>/dev/null)" -- "$cur")) ;;
        upload) COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
}
complete -o filenames -F _loftbay_cli loftbay-cli
)BASH";

const char* const kZsh = R"ZSH(#compdef loftbay-cli
# zsh completion for loftbay-cli
_loftbay_cli() {
    local -a commands config
    commands=(
        'login:sign in; the profile is saved and made active'
        'logout:sign out the active profile'
        'profiles:list the saved profiles'
        'use:make a saved profile active and sign in with it'
        'tenants:list tenants, or switch to one'
        'roots:list the upload roots'
        'ls:list folders and files'
        'mkdir:create a folder in the selected root'
        'upload:upload files and folder trees'
        'resumable:list the resumable uploads'
        'resume:resume an upload'
        'discard:forget an upload and delete its partial data'
        'status:the active profile and whether its session is usable'
        'completion:print a shell completion script'
    )
    local i
    for ((i = 2; i < CURRENT; i++)); do
        [[ ${words[i]} == --config-dir ]] && config=(--config-dir ${words[i+1]})
    done
    _arguments -C \
        '--config-dir[keep profiles, jobs and caches in DIR]:folder:_files -/' \
        '--ca-file[also trust the certificate authorities in FILE]:file:_files' \
        '--json[one JSON object per line]' \
        '-v[the upload engine diagnostic lines]' \
        '--version[the program version]' \
        '--help[usage]' \
        '1:command:->command' \
        '*::argument:->argument' && return
    case $state in
        command) _describe -t commands 'loftbay-cli command' commands ;;
        argument)
            case ${words[1]} in
                use) compadd -- ${(f)"$(loftbay-cli $config __complete profiles 2>/dev/null)"} ;;
                resume) _arguments '--file[send this file]:file:_files' '--password-stdin[read the password from standard input]' \
                            '1:upload:(${(f)"$(loftbay-cli $config __complete uploads 2>/dev/null)"})' ;;
                discard) compadd -- ${(f)"$(loftbay-cli $config __complete uploads 2>/dev/null)"} ;;
                upload) _arguments '--root[upload root]:root:' '--folder[destination folder]:folder:' \
                            '--chunk-mib[chunk size in MiB]:size:' '--workers[parallel workers]:count:' \
                            '--password-stdin[read the password from standard input]' '*:file:_files' ;;
                ls) _arguments '--scope[which files]:scope:(active archive both)' \
                            '--password-stdin[read the password from standard input]' '1:folder:' ;;
                completion) compadd bash zsh fish ;;
                *) _arguments '--password-stdin[read the password from standard input]' ;;
            esac ;;
    esac
}
_loftbay_cli "$@"
)ZSH";

const char* const kFish = R"FISH(# fish completion for loftbay-cli
function __loftbay_cli_config
    set -l words (commandline -opc)
    set -l i (contains -i -- --config-dir $words)
    and echo --config-dir $words[(math $i + 1)]
end
set -l commands login logout profiles use tenants roots ls mkdir upload resumable resume discard status completion
complete -c loftbay-cli -f
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -l config-dir -r -a "(__fish_complete_directories)" -d 'keep profiles, jobs and caches here'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -l ca-file -r -F -d 'also trust these certificate authorities'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -l json -d 'one JSON object per line'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -s v -d 'the upload engine diagnostic lines'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -l version -d 'the program version'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'usage'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -a login -d 'sign in; the profile is saved and made active'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -a logout -d 'sign out the active profile'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -a profiles -d 'list the saved profiles'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -a use -d 'make a saved profile active'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -a tenants -d 'list tenants, or switch to one'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -a roots -d 'list the upload roots'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -a ls -d 'list folders and files'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -a mkdir -d 'create a folder'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -a upload -d 'upload files and folder trees'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -a resumable -d 'list the resumable uploads'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -a resume -d 'resume an upload'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -a discard -d 'forget an upload'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -a status -d 'whether the session is usable'
complete -c loftbay-cli -n "not __fish_seen_subcommand_from $commands" -a completion -d 'print a shell completion script'
complete -c loftbay-cli -n "__fish_seen_subcommand_from login logout use tenants roots ls mkdir upload resumable resume discard" -l password-stdin -d 'read the password from standard input'
complete -c loftbay-cli -n "__fish_seen_subcommand_from use" -a "(loftbay-cli (__loftbay_cli_config) __complete profiles 2>/dev/null)"
complete -c loftbay-cli -n "__fish_seen_subcommand_from resume discard" -a "(loftbay-cli (__loftbay_cli_config) __complete uploads 2>/dev/null)"
complete -c loftbay-cli -n "__fish_seen_subcommand_from resume" -l file -r -F -d 'send this file'
complete -c loftbay-cli -n "__fish_seen_subcommand_from ls" -l scope -x -a 'active archive both' -d 'which files'
complete -c loftbay-cli -n "__fish_seen_subcommand_from upload" -F
complete -c loftbay-cli -n "__fish_seen_subcommand_from upload" -l root -x -d 'upload root'
complete -c loftbay-cli -n "__fish_seen_subcommand_from upload" -l folder -x -d 'destination folder'
complete -c loftbay-cli -n "__fish_seen_subcommand_from upload" -l chunk-mib -x -d 'chunk size in MiB'
complete -c loftbay-cli -n "__fish_seen_subcommand_from upload" -l workers -x -d 'parallel workers'
complete -c loftbay-cli -n "__fish_seen_subcommand_from completion" -a 'bash zsh fish'
)FISH";

} // namespace

std::optional<QString> Cli::completionScript(const QString& shell) {
    if (shell == QLatin1String("bash"))
        return QString::fromUtf8(kBash);
    if (shell == QLatin1String("zsh"))
        return QString::fromUtf8(kZsh);
    if (shell == QLatin1String("fish"))
        return QString::fromUtf8(kFish);
    return std::nullopt;
}

} // namespace loftbay::cli
