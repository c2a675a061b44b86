/*
 * Runs one command line from its arguments to an exit code. run() finds the command, parses its
 * arguments and calls its handler through a member pointer; exceptions a handler lets out become
 * printed failures there. Handlers that need the portal first await _signedIn(), which waits for
 * the restored session, signs in if it must and starts recording dashboard errors in m_error.
 * _done() later turns that record into an exit code. Uploading and resuming both end in
 * _waitForQueue(), which follows the dashboard's queue through _report() and sums up the outcome
 * of the jobs.
 */
#include "cli/cli.h"

#include "domain/local_file_error.h"
#include "domain/portal_errors.h"
#include "infrastructure/api/session_manager.h"
#include "platform/console.h"
#include "util/format.h"
#include "util/gate.h"
#include "util/task.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>


namespace loftbay::cli {

using Json = nlohmann::ordered_json;

namespace {

// Waits for the next emission of the signal. The waiter resumes from the event loop, never inside the
// emitting code, which then cannot find its receiver gone.
template <typename Object, typename Signal> QCoro::Task<> nextEmission(Object* object, Signal signal) {
    // The gate is also the receiver of the connection, so both end with this coroutine and a
    // queued call that comes later is dropped. Several emissions may pass before the waiter
    // resumes; callers therefore test the state again in a loop.
    Gate emitted;
    QObject::connect(
        object, signal, &emitted, [&emitted] { emitted.fire(); }, Qt::QueuedConnection);
    co_await emitted.wait();
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

// Names and messages come from the portal: a control character in one (an escape sequence, a carriage
// return) would act on the terminal. Each becomes U+FFFD. Line breaks and tabs of our own texts stay; names
// go through shownName, which replaces those too, so that a name cannot forge a line or a column. JSON
// output escapes them itself.
QString printable(const QString& line, bool keepBreaks = true) {
    QString shown = line;
    for (QChar& ch : shown) {
        const char16_t code = ch.unicode();
        if (keepBreaks && (code == u'\t' || code == u'\n'))
            continue;
        // Covers the C0 range, DEL and the C1 range: ESC (0x1B) and the one-character CSI (0x9B)
        // are both replaced. One unit is swapped for one, so the length of the text stays the
        // same.
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            ch = QChar(0xFFFD);
    }
    return shown;
}

QString shownName(const QString& name) {
    return printable(name, false);
}

// The line break is added before printable() runs and survives because breaks are kept by default.
// Text from the portal needs shownName() first, or its own breaks would pass here as well.
void out(const QString& line) {
    platform::writeText(platform::Stream::output, utf8(printable(line) + QLatin1Char('\n')));
}

void err(const QString& line) {
    platform::writeText(platform::Stream::error, utf8(printable(line) + QLatin1Char('\n')));
}

// One line from standard input, without echo when it is a terminal (with `prompt`, "Password: " first).
std::optional<QString> readPassword(bool prompt) {
    const std::optional<std::string> line = platform::readHiddenLine(prompt ? "Password: " : "");
    // No line at all gives none, while an empty line gives an empty string; callers that care must
    // test for both.
    if (!line)
        return std::nullopt;
    return QString::fromStdString(*line);
}

// LOFTBAY_PASSWORD, taken out of the environment, so that nothing this process starts inherits it. Its bytes
// are overwritten where they are first: removing the variable alone leaves them in the environment block the
// process started with, which stays readable (/proc/PID/environ).
std::optional<QString> takePasswordFromEnvironment() {
    static const char* const name = "LOFTBAY_PASSWORD";
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    // Copied before the bytes are overwritten, since the value is read from the same place.
    std::optional<QString> password = qEnvironmentVariable(name);
#ifdef Q_OS_UNIX
    if (char* bytes = std::getenv(name))
        std::memset(bytes, 0, std::strlen(bytes));
#endif
    qunsetenv(name);
    // A variable that is set but empty counts as no password.
    if (password->isEmpty())
        password.reset();
    return password;
}

// The names serve twice: they are printed as the job status in JSON, and m_jobStatus stores them
// to detect a change. Changing one changes the output that scripts read.
QString statusName(QueueStatus status) {
    switch (status) {
    case QueueStatus::queued:
        return QStringLiteral("queued");
    case QueueStatus::uploading:
        return QStringLiteral("uploading");
    case QueueStatus::complete:
        return QStringLiteral("complete");
    case QueueStatus::error:
        return QStringLiteral("error");
    case QueueStatus::stopped:
        return QStringLiteral("stopped");
    }
    return QString();
}

// The queue still has work: a job running or waiting.
bool queueBusy(const DashboardState& s) {
    return s.uploading || std::any_of(s.queue.begin(), s.queue.end(), [](const QueueItem& item) {
               return item.status == QueueStatus::queued || item.status == QueueStatus::uploading;
           });
}

// Why a PATH given to `upload` cannot be sent, or none. A folder is walked whole, as its upload will walk it,
// so that nothing is sent when any part of it is unreadable.
QCoro::Task<std::optional<QString>> unusablePath(QString path) {
    // Holds the first problem found; the later tests are skipped once it is set. The path is taken
    // by value, so it stays valid while the folder walk is suspended.
    std::optional<QString> problem;
    const QFileInfo info(path);
    if (!info.exists()) {
        problem = QStringLiteral("No such file or folder: ") + path;
    } else if (info.isDir()) {
        QStringList files;
        try {
            files = co_await listUploadTree(path, path);
        } catch (const LocalFileError& e) {
            problem = e.message();
        }
        for (const QString& file : std::as_const(files)) {
            // When the walk itself failed, the list is empty and this loop does nothing, so the
            // message of the walk is kept.
            if (!problem && !QFileInfo(file).isReadable())
                problem = QStringLiteral("Cannot read file: ") + file;
        }
    } else if (!info.isFile()) {
        // Something that exists but is neither a folder nor a regular file, such as a named pipe
        // or a device, ends here.
        problem = QStringLiteral("Not a regular file or folder: ") + path;
    } else if (QFile file(path); !file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("Cannot read file: ") + path;
    }
    co_return problem;
}

QString joined(const QList<int>& values) {
    QStringList texts;
    for (const int value : values)
        texts << QString::number(value);
    return texts.join(QStringLiteral(", "));
}

// toInt fails on empty text, on trailing characters such as "12x" and on numbers beyond int; zero
// and negative numbers are refused after it. All of these give none, so the caller words the
// message.
std::optional<int> positiveInt(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value <= 0)
        return std::nullopt;
    return value;
}

} // namespace

Cli::Cli(AppState& state, GlobalOptions options, QObject* parent)
    : QObject(parent), m_state(state), m_options(options) {
    // The time base for limiting progress lines in _report(); only differences between its
    // readings are used.
    m_clock.start();
    // Done at construction, before a command is known, so the variable is gone from the
    // environment whichever command runs and even if that command never uses it.
    m_envPassword = takePasswordFromEnvironment();
    m_terminal = platform::isTerminal(platform::Stream::output);
}

QString Cli::usageText() {
    return cli::usageText();
}

// Prints the failure and hands the code back, so that a handler can report and end in one
// statement. With JSON output the event goes to standard output and the readable line still goes
// to standard error.
int Cli::_fail(const QString& message, int code) {
    if (m_options.json)
        _print(Json{{"event", "error"}, {"code", code}, {"text", utf8(message)}});
    err(QStringLiteral("loftbay-cli: ") + message);
    return code;
}

int Cli::_signInRequired() {
    // A notice of the session, when there is one, tells more than the general hint and replaces
    // it.
    return _fail(
        m_state.session().state().notice.value_or(QStringLiteral("Not signed in. Use: loftbay-cli login SERVER EMAIL")),
        Exit::signInRequired);
}

// Turns the state after a dashboard call into an exit code. It is meaningful only after
// _signedIn(), which connects the watch that fills m_error. A lost session is tested first,
// because it decides the code even when an error was recorded too.
int Cli::_done() {
    if (!m_state.session().state().session)
        return _signInRequired();
    if (m_error)
        return _fail(*m_error);
    return Exit::ok;
}

void Cli::_print(const Json& object) {
    out(QString::fromStdString(object.dump()));
}

// Progress remarks that are not results: without JSON they go to standard error, so that standard
// output can be piped without them.
void Cli::_message(const QString& text) {
    if (m_options.json)
        _print(Json{{"event", "message"}, {"text", utf8(text)}});
    else
        err(text);
}

bool Cli::interrupt() {
    // With no upload to save, or on the second call, there is nothing to wait for: the failure is
    // printed and false returned. The code that _fail() returns is not needed here.
    if (!m_uploading || m_interrupted) {
        _fail(QStringLiteral("Interrupted"), Exit::interrupted);
        return false;
    }
    // Set before the stop starts: the loop in _upload() sees it and queues no further path, and a
    // second call takes the branch above.
    m_interrupted = true;
    _message(QStringLiteral("Stopping; the uploads are saved paused. Ctrl-C again quits at once."));
    detach(m_state.dashboard().stopUpload(), "stopping the uploads");
    return true;
}

QCoro::Task<int> Cli::run(QStringList args) {
    if (args.isEmpty()) {
        err(usageText());
        co_return _fail(QStringLiteral("no command given"), Exit::usage);
    }
    // Takes the command's name off the list, so that args holds just what follows it.
    const QString name = args.takeFirst();
    const Command* command = findCommand(name);
    if (!command) {
        err(usageText());
        co_return _fail(QStringLiteral("unknown command ") + name, Exit::usage);
    }
    // login reads its own password with --password-stdin; to every other command it is the password of a
    // sign-in for this run, wherever it stands among the arguments.
    const bool ownPasswordOption = std::any_of(command->options.begin(), command->options.end(),
                                               [](const Option& o) { return o.name == passwordStdinOption().name; });
    // The flag is removed before parsing, as this command does not list it among its options. For
    // a command that does, the test stops at its first half and the flag stays for the parser.
    if (!ownPasswordOption && args.removeAll(passwordStdinOption().spelling()) > 0)
        m_passwordStdin = true;
    const Arguments arguments = parseArguments(*command, args);
    if (arguments.error)
        co_return _fail(*arguments.error, Exit::usage);
    // The handler is awaited inside the try block. Returning its task without awaiting it here
    // would let its exceptions pass these catch clauses.
    try {
        co_return co_await (this->*command->handler)(arguments);
    } catch (const PortalError& e) {
        co_return _fail(e.message());
    } catch (const MessageError& e) {
        co_return _fail(e.message());
    } catch (const std::exception& e) {
        co_return _fail(QString::fromUtf8(e.what()));
    }
}

// ---- Waiting for the controllers ----

QCoro::Task<> Cli::_restored() {
    SessionNotifier& session = m_state.session();
    // The phase is tested before the first wait, because a session already restored may emit
    // nothing more and the wait would not end. It is tested again after each emission, as a change
    // need not be a change of phase.
    while (session.state().phase == SessionPhase::restoring)
        co_await nextEmission(&session, &SessionNotifier::stateChanged);
}

// Signs the active profile in with a password given for this run, from standard input or the
// environment. Prints the reason when something is missing or the portal refuses, so that callers
// need only return the exit code.
QCoro::Task<bool> Cli::_signInForThisRun() {
    SessionNotifier& session = m_state.session();
    const SessionState& s = session.state();
    const bool memoryOnly = m_state.secretStore().isMemoryOnly();
    std::optional<QString> password;
    // With --password-stdin the environment is not consulted, not even when standard input gives
    // no line.
    if (m_passwordStdin)
        password = readPassword(false);
    else
        password = m_envPassword;
    // A sign-in needs a chosen profile, its server and address, and a password that is not empty.
    // If a profile exists but the secret store keeps its contents in memory only, the message is
    // the one about the credential service, not the general hint.
    if (!s.activeProfileId || !s.pendingServer || !s.pendingEmail || !password || password->isEmpty()) {
        if (memoryOnly && s.activeProfileId)
            _fail(noServiceLine, Exit::signInRequired);
        else
            _signInRequired();
        co_return false;
    }
    // Copied before the wait, so that a change of the session's state during the sign-in cannot
    // alter it.
    const QString email = *s.pendingEmail;
    if (const auto refusal = co_await session.signIn(email, *password)) {
        _fail(*refusal, Exit::signInRequired);
        co_return false;
    }
    // A sign-in without a refusal is not enough: callers go on to use the session, so both the
    // phase and the session itself are checked on the current state.
    co_return session.state().phase == SessionPhase::signedIn&& session.state().session;
}

// The entry step of every command that works with the dashboard. When it gives true, the session
// exists, the dashboard's first load is over and new dashboard errors are being recorded. When it
// gives false, the caller returns signInRequired.
QCoro::Task<bool> Cli::_signedIn() {
    co_await _restored();
    const SessionState& s = m_state.session().state();
    if (s.phase != SessionPhase::signedIn || !s.session) {
        if (!co_await _signInForThisRun())
            co_return false;
    }
    DashboardController& dashboard = m_state.dashboard();
    while (dashboard.state().loading)
        co_await nextEmission(&dashboard, &DashboardController::stateChanged);
    // The error the dashboard shows at this point is the starting value: only one that differs
    // from it is charged to the command.
    m_lastError = dashboard.state().error;
    // Drops the watch of an earlier call, so that an error is not handled twice.
    disconnect(m_errorWatch);
    m_errorWatch = connect(&dashboard, &DashboardController::stateChanged, this, [this](const DashboardState& s) {
        // Once the uploads of this run are over, what the dashboard does next (rebuilding the resumable list)
        // is no part of the command's outcome.
        const bool over = m_uploading && !m_enqueueing && !queueBusy(s);
        // Only the first new error is kept; later ones do not replace it, and nothing here clears
        // it. An error that stays the same over several state changes counts once, but one that
        // disappears and returns is new again, because the line below also records its absence.
        if (s.error && s.error != m_lastError && !m_error && !over)
            m_error = s.error;
        m_lastError = s.error;
    });
    co_return true;
}

// ---- Session commands ----

QCoro::Task<int> Cli::_login(Arguments p) {
    // The password is read before the session is touched, so a missing one ends the command
    // without any contact with the server.
    const std::optional<QString> password = readPassword(!p.flags.contains(QStringLiteral("password-stdin")));
    if (!password)
        co_return _fail(QStringLiteral("no password given"), Exit::usage);
    co_await _restored();
    SessionNotifier& session = m_state.session();
    // The server comes first: signIn() takes only the address and the password and works on the
    // server connected here.
    if (const auto refusal = co_await session.connectServer(p.positional[0]))
        co_return _fail(*refusal);
    if (const auto refusal = co_await session.signIn(p.positional[1], *password))
        co_return _fail(*refusal, Exit::signInRequired);
    const auto& s = session.state();
    _message(QStringLiteral("Signed in as %1 on %2").arg(s.session->displayName(), s.session->server));
    // The profile is saved, its password and token only in this process: say so, and how to go on.
    if (m_state.secretStore().isMemoryOnly())
        err(QStringLiteral("loftbay-cli: ") + noServiceLine);
    co_return Exit::ok;
}

QCoro::Task<int> Cli::_status(Arguments) {
    co_await _restored();
    // Asked for a secret nobody has, a credential service answers "not found"; none at all switches the
    // store to this run's memory.
    co_await m_state.secretStore().secret(QStringLiteral("status"), SecretKind::password);
    const bool service = !m_state.secretStore().isMemoryOnly();
    const SessionState& s = m_state.session().state();
    std::optional<Profile> profile;
    // The active id is optional; when unset it equals no profile's id, and the profile stays
    // empty.
    for (const Profile& candidate : s.profiles)
        if (s.activeProfileId == candidate.id)
            profile = candidate;
    const bool usable = s.phase == SessionPhase::signedIn && s.session;
    std::optional<TenantInfo> tenant;
    QString root;
    if (usable) {
        tenant = s.session->bootstrap.tenant;
        root = s.session->bootstrap.selectedPath;
        // When the portal names no selected root, the first one offered is shown. With no roots at
        // all the text stays empty and is printed as "-".
        if (root.isEmpty() && !s.session->bootstrap.roots.isEmpty())
            root = s.session->bootstrap.roots.first().relativePath;
    }
    // Set exactly when the session is not usable, which is what lets the text output below read it
    // without a test.
    const std::optional<QString> problem =
        usable ? std::nullopt : std::optional(s.notice.value_or(QStringLiteral("not signed in")));
    if (m_options.json) {
        // A missing value becomes JSON null, so that the object has the same keys in every state
        // and a script need not test whether one exists.
        const auto textOrNull = [](const std::optional<QString>& text) { return text ? Json(utf8(*text)) : Json(); };
        _print(Json{{"profile", textOrNull(profile ? std::optional(profile->id) : std::nullopt)},
                    {"email", textOrNull(profile ? std::optional(profile->email) : std::nullopt)},
                    {"server", textOrNull(profile ? std::optional(profile->server) : std::nullopt)},
                    {"tenant", textOrNull(tenant ? std::optional(tenant->name) : std::nullopt)},
                    {"tenant_id", textOrNull(tenant ? std::optional(tenant->id) : std::nullopt)},
                    {"root", textOrNull(usable ? std::optional(root) : std::nullopt)},
                    {"session_usable", usable},
                    {"credential_service", service},
                    {"problem", textOrNull(problem)}});
    } else {
        const QString none = QStringLiteral("-");
        out(QStringLiteral("profile:            %1")
                .arg(profile ? shownName(profile->id + QStringLiteral(" (") + profile->email + QStringLiteral(")"))
                             : QStringLiteral("none saved")));
        out(QStringLiteral("server:             %1").arg(profile ? shownName(profile->server) : none));
        out(QStringLiteral("tenant:             %1").arg(tenant ? shownName(tenant->name) : none));
        out(QStringLiteral("root:               %1").arg(usable && !root.isEmpty() ? shownName(root) : none));
        out(QStringLiteral("session:            %1")
                .arg(usable ? QStringLiteral("usable") : QStringLiteral("not usable: ") + shownName(*problem)));
        out(QStringLiteral("credential service: %1")
                .arg(service ? QStringLiteral("available")
                             : QStringLiteral("none (sign-ins last one command; see LOFTBAY_PASSWORD)")));
    }
    // The exit code repeats whether the session is usable, so a script can test it without reading
    // the output.
    co_return usable ? Exit::ok : Exit::signInRequired;
}

QCoro::Task<int> Cli::_completion(Arguments args) {
    // value(0) gives an empty name when no argument was passed, where an index would be out of
    // range.
    const std::optional<QString> script = completionScript(args.positional.value(0));
    if (!script)
        co_return _fail(QStringLiteral("completion needs one of bash, zsh, fish"), Exit::usage);
    // Written directly and not through out(), which would replace control characters and add a
    // line break; the shell gets the script exactly as it was built.
    platform::writeText(platform::Stream::output, utf8(*script));
    co_return Exit::ok;
}

// Prints the words a shell can offer, one on each line. It reads the stores directly, without
// waiting for a session or signing in. A wrong argument gives just an exit code, since a message
// would land in the middle of the user's command line.
QCoro::Task<int> Cli::_completeWords(Arguments arguments) {
    const QStringList& args = arguments.positional;
    if (args.size() != 1)
        co_return Exit::usage;
    if (args.first() == QLatin1String("profiles")) {
        for (const QString& id : m_state.profileStore().savedIds())
            out(id);
        co_return Exit::ok;
    }
    if (args.first() == QLatin1String("uploads")) {
        const QList<UploadJob> jobs = co_await m_state.jobStore().all();
        // Finished jobs have nothing to resume, and a job without a stored name has no word to
        // offer here.
        for (const UploadJob& job : jobs)
            if (job.status != JobStatus::complete && job.storedName)
                out(*job.storedName);
        co_return Exit::ok;
    }
    co_return Exit::usage;
}

QCoro::Task<int> Cli::_logout(Arguments) {
    co_await _restored();
    SessionNotifier& session = m_state.session();
    // Tested after the restore is over, since a session that is still being restored would look
    // like none.
    if (!session.state().session)
        co_return _fail(QStringLiteral("not signed in"), Exit::signInRequired);
    co_await session.signOut();
    co_return Exit::ok;
}

QCoro::Task<int> Cli::_profiles(Arguments) {
    co_await _restored();
    const SessionState& s = m_state.session().state();
    // Lists what is saved and needs no usable session, so there is no sign-in before it.
    for (const Profile& profile : s.profiles) {
        const bool active = s.activeProfileId == profile.id;
        if (m_options.json) {
            _print(Json{{"id", utf8(profile.id)},
                        {"display_name", utf8(profile.displayName.value_or(QString()))},
                        {"email", utf8(profile.email)},
                        {"server", utf8(profile.server)},
                        {"active", active}});
        } else {
            // One arg() call with all values fills the places at once. In a chain of calls, a
            // display name containing "%4" would itself be taken for a place and filled with the
            // address.
            out(QStringLiteral("%1 %2\t%3\t%4\t%5")
                    .arg(active ? QStringLiteral("*") : QStringLiteral(" "), profile.id,
                         shownName(profile.displayName.value_or(QStringLiteral("-"))), shownName(profile.email),
                         shownName(profile.server)));
        }
    }
    co_return Exit::ok;
}

QCoro::Task<int> Cli::_use(Arguments args) {
    co_await _restored();
    SessionNotifier& session = m_state.session();
    const QString id = args.positional.first();
    // An unknown id is refused before the switch, so that the current session is left as it was.
    if (std::none_of(session.state().profiles.begin(), session.state().profiles.end(),
                     [&](const Profile& p) { return p.id == id; }))
        co_return _fail(QStringLiteral("No saved profile ") + id);
    co_await session.switchProfile(id);
    // The switch alone may not reach a signed-in session, for instance when no password is at
    // hand; the one given for this run is then tried. Past this point the session exists and is
    // read without a test.
    if (session.state().phase != SessionPhase::signedIn && !co_await _signInForThisRun())
        co_return Exit::signInRequired;
    const SessionState& s = session.state();
    _message(QStringLiteral("Signed in as %1 on %2").arg(s.session->displayName(), s.session->server));
    co_return Exit::ok;
}

QCoro::Task<int> Cli::_tenants(Arguments args) {
    if (!co_await _signedIn())
        co_return Exit::signInRequired;
    SessionNotifier& session = m_state.session();
    if (args.positional.size() == 1) {
        // A refused switch may leave the old session in place or end it; the exit code tells the
        // two apart, so that a script knows whether to sign in again.
        if (const auto refusal = co_await session.switchTenant(args.positional.first())) {
            co_return _fail(*refusal, session.state().session ? Exit::failure : Exit::signInRequired);
        }
        co_return Exit::ok;
    }
    // The reference into the session's state stays good because nothing is awaited while the list
    // is printed.
    const Bootstrap& bootstrap = session.state().session->bootstrap;
    for (const TenantInfo& tenant : bootstrap.tenants) {
        const bool current = bootstrap.tenant && bootstrap.tenant->id == tenant.id;
        if (m_options.json)
            _print(Json{
                {"id", utf8(tenant.id)}, {"name", utf8(tenant.name)}, {"admin", tenant.admin}, {"current", current}});
        else
            out(QStringLiteral("%1 %2\t%3%4")
                    .arg(current ? QStringLiteral("*") : QStringLiteral(" "), shownName(tenant.id),
                         shownName(tenant.name), tenant.admin ? QStringLiteral("\t(admin)") : QString()));
    }
    co_return Exit::ok;
}

// ---- Browsing ----

QCoro::Task<int> Cli::_roots(Arguments) {
    if (!co_await _signedIn())
        co_return Exit::signInRequired;
    // The roots were loaded by the time _signedIn() returned, so no further request is awaited
    // here.
    const DashboardState& s = m_state.dashboard().state();
    for (const UploadRoot& root : s.roots) {
        const bool selected = root == s.selectedRoot;
        if (m_options.json)
            _print(Json{{"relative_path", utf8(root.relativePath)},
                        {"display_name", utf8(root.displayName)},
                        {"selected", selected}});
        else
            out(QStringLiteral("%1 %2\t%3")
                    .arg(selected ? QStringLiteral("*") : QStringLiteral(" "), shownName(root.relativePath),
                         shownName(root.displayName)));
    }
    co_return Exit::ok;
}

QCoro::Task<int> Cli::_ls(Arguments p) {
    ListScope scope = ListScope::active;
    // The scope is settled before the sign-in, so a misspelt one fails at once as a usage error.
    // Without the option it is "active".
    const QString scopeText = p.values.value(QStringLiteral("scope"), QStringLiteral("active"));
    if (scopeText == QLatin1String("archive"))
        scope = ListScope::archive;
    else if (scopeText == QLatin1String("both"))
        scope = ListScope::both;
    else if (scopeText != QLatin1String("active"))
        co_return _fail(QStringLiteral("--scope is active, archive or both"), Exit::usage);
    if (!co_await _signedIn())
        co_return Exit::signInRequired;
    DashboardController& dashboard = m_state.dashboard();
    dashboard.setScope(scope);
    // Without an argument the path is empty, which opens the top folder of the selected root.
    dashboard.openFolder(p.positional.value(0));
    // The newest listing wins, so the state holds this folder in this scope once this one is back.
    co_await dashboard.refreshListing();
    // refreshListing() gives no result of its own; a failure shows only in the recorded error,
    // which must be tested before the entries are trusted to be the listing asked for.
    if (const int code = _done(); code != Exit::ok)
        co_return code;
    const DashboardState& s = dashboard.state();
    const VisibleEntries shown = [&] {
        // The page size is changed in a copy, so the whole listing can be printed while the
        // dashboard keeps its own setting.
        DashboardState all = s.copyWith({.perPage = 0});
        return visibleEntries(all);
    }();
    for (const FolderEntry& folder : shown.folders) {
        if (m_options.json)
            _print(Json{{"type", "folder"}, {"name", utf8(folder.name)}, {"path", utf8(folder.path)}});
        else
            out(shownName(folder.name) + QLatin1Char('/'));
    }
    for (const FileEntry& file : shown.files) {
        if (m_options.json)
            _print(Json{{"type", "file"},
                        {"name", utf8(file.name)},
                        {"size", file.size},
                        {"status", utf8(file.status)},
                        {"archived", file.archived}});
        else
            out(QStringLiteral("%1\t%2\t%3%4")
                    .arg(shownName(file.name), fmtBytes(file.size), shownName(file.status),
                         file.archived ? QStringLiteral("\t(archived)") : QString()));
    }
    if (m_options.json)
        _print(Json{{"type", "deleted"}, {"count", s.deleted.size()}});
    else
        out(QStringLiteral("%1 deleted file(s)").arg(s.deleted.size()));
    co_return Exit::ok;
}

QCoro::Task<int> Cli::_mkdir(Arguments args) {
    const QString folder = args.positional.first();
    // Tested before the sign-in, since a blank name needs no portal to be refused.
    if (folder.trimmed().isEmpty())
        co_return _fail(QStringLiteral("mkdir needs FOLDER"), Exit::usage);
    if (!co_await _signedIn())
        co_return Exit::signInRequired;
    const int code = co_await _makeFolder(folder);
    co_return code;
}

// Makes every missing folder on the path, one level at a time. For "a/b" it lists the top folder
// and creates "a" if absent, then lists "a" and creates "b" there. Extra slashes are skipped, and
// a path without any segment does nothing and gives ok.
QCoro::Task<int> Cli::_makeFolder(QString path) {
    DashboardController& dashboard = m_state.dashboard();
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString parent;
    for (const QString& segment : segments) {
        // createFolder() takes just a name and works in the open folder, so the parent must be
        // opened first. When the loop ends, the last parent is open and not the folder made; a
        // caller that wants that one opens it itself.
        dashboard.openFolder(parent);
        co_await dashboard.refreshListing();
        const auto& folders = dashboard.state().folders;
        // The names are compared exactly, including upper and lower case.
        const bool exists =
            std::any_of(folders.begin(), folders.end(), [&](const FolderEntry& f) { return f.name == segment; });
        if (!exists)
            co_await dashboard.createFolder(segment);
        // Covers the listing and the creation of this level, so that no deeper folder is attempted
        // below one that failed.
        if (const int code = _done(); code != Exit::ok)
            co_return code;
        parent = parent.isEmpty() ? segment : parent + QLatin1Char('/') + segment;
    }
    co_return Exit::ok;
}

// ---- Uploads ----

QCoro::Task<int> Cli::_upload(Arguments p) {
    std::optional<int> chunk;
    std::optional<int> workers;
    // The assignment inside the condition keeps the parsed number for later, and an option not
    // given leaves it empty. This first check needs no portal; the choices the portal offers are
    // compared after the sign-in.
    if (p.values.contains(QStringLiteral("chunk-mib")) &&
        !((chunk = positiveInt(p.values.value("chunk-mib"))) && *chunk <= kMaxChunkMiB))
        co_return _fail(QStringLiteral("--chunk-mib needs a number from 1 to %1").arg(kMaxChunkMiB), Exit::usage);
    if (p.values.contains(QStringLiteral("workers")) &&
        !((workers = positiveInt(p.values.value("workers"))) && *workers <= kMaxWorkers))
        co_return _fail(QStringLiteral("--workers needs a number from 1 to %1").arg(kMaxWorkers), Exit::usage);
    // Every path is checked before anything is sent: a bad one never ends the command halfway through.
    for (const QString& path : p.positional)
        if (const std::optional<QString> problem = co_await unusablePath(path))
            co_return _fail(*problem);
    if (!co_await _signedIn())
        co_return Exit::signInRequired;

    DashboardController& dashboard = m_state.dashboard();
    // The portal decides which chunk sizes and worker counts it takes.
    const DashboardState& offered = dashboard.state();
    if (chunk && !offered.chunkChoices.contains(*chunk))
        co_return _fail(QStringLiteral("--chunk-mib must be one of %1").arg(joined(offered.chunkChoices)), Exit::usage);
    if (workers && !offered.concurrencyChoices.contains(*workers))
        co_return _fail(QStringLiteral("--workers must be one of %1").arg(joined(offered.concurrencyChoices)),
                        Exit::usage);
    if (p.values.contains(QStringLiteral("root"))) {
        const QString wanted = p.values.value(QStringLiteral("root"));
        const auto& roots = dashboard.state().roots;
        const auto root =
            std::find_if(roots.begin(), roots.end(), [&](const UploadRoot& r) { return r.relativePath == wanted; });
        // The root must match a relative path of the list exactly; nothing has been changed when
        // it does not.
        if (root == roots.end())
            co_return _fail(QStringLiteral("No upload root ") + wanted);
        // Selected before the folder is looked at, because the folder is searched for and made
        // inside the selected root.
        co_await dashboard.selectRoot(*root);
        if (const int code = _done(); code != Exit::ok)
            co_return code;
    }
    if (p.values.contains(QStringLiteral("folder"))) {
        // The destination is made when it is not there yet, before anything is sent into it.
        const QString folder = p.values.value(QStringLiteral("folder"));
        if (const int code = co_await _makeFolder(folder); code != Exit::ok)
            co_return code;
        // _makeFolder() leaves the parent open, so the destination itself is opened and listed
        // before anything is queued.
        dashboard.openFolder(folder);
        co_await dashboard.refreshListing();
        if (const int code = _done(); code != Exit::ok)
            co_return code;
    }
    // For this command only: the settings the window saved stay as they are.
    UploadSettings settings = dashboard.state().settings;
    // An option that was not given keeps the dashboard's current value.
    settings.chunkMiB = chunk.value_or(settings.chunkMiB);
    settings.concurrency = workers.value_or(settings.concurrency);
    if (settings != dashboard.state().settings)
        dashboard.setSettings(settings, false);

    // From here on interrupt() stops the uploads and lets them be saved, where before it would
    // have ended the command at once.
    m_uploading = true;
    // Rows are followed from the first one: a job that ends while later paths are still being queued is
    // reported too (its row is cleared a few seconds after the run).
    _followQueue();
    // While paths are still being queued, the queue can be idle for a moment, as when a small file
    // is done before the next folder has been walked. This flag keeps the error watch from taking
    // that for the end of the run.
    m_enqueueing = true;
    // The exception is kept and handled after the try block, because C++ does not allow co_await
    // inside a catch clause.
    std::exception_ptr failure;
    try {
        for (const QString& path : p.positional) {
            // Tested between paths, so that an interrupt during one of them keeps the rest from
            // being queued.
            if (m_interrupted)
                break;
            if (QFileInfo(path).isDir()) {
                co_await dashboard.enqueueDirectory(path);
            } else {
                // Files are queued one at a time, which gives the interrupt test above its turn
                // between them.
                const QStringList one{path};
                co_await dashboard.enqueue(one);
            }
        }
    } catch (const CancelledError&) {
        // Ctrl-C while a folder was being made: nothing of it was queued.
        if (!m_interrupted)
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the wait: from now on an idle queue does mean that the run is over.
    m_enqueueing = false;
    if (failure) {
        // What was queued before is saved paused, never left running by the end of the process.
        co_await dashboard.stopUpload();
        // Goes up to run(), which prints it and gives the exit code. The wait and the result list
        // are skipped on this path.
        std::rethrow_exception(failure);
    }
    co_return co_await _waitForQueue();
}

void Cli::_followQueue() {
    // _upload() connects before it queues and _waitForQueue() asks again; a second connection
    // would report each change twice.
    if (m_queueWatch)
        return;
    DashboardController& dashboard = m_state.dashboard();
    m_queueWatch = connect(&dashboard, &DashboardController::stateChanged, this, &Cli::_report);
    // Jobs already in the queue cause no emission by themselves, so the current state is reported
    // once by hand.
    _report(dashboard.state());
}

// Runs on each state change of the dashboard and prints what differs from the last call. The maps
// it fills outlive the rows, and _waitForQueue() builds its result from them.
void Cli::_report(const DashboardState& s) {
    for (const QueueItem& item : s.queue) {
        const QString status = statusName(item.status);
        // Tested before the status is stored below, which would make the id known. The order of
        // first appearance becomes the order of the final results.
        if (!m_jobStatus.contains(item.id))
            m_jobOrder << item.id;
        // An id not seen before gives an empty text here, which differs from every status name, so
        // its first status is always reported.
        if (m_jobStatus.value(item.id) != status) {
            m_jobStatus.insert(item.id, status);
            // JSON output gets each change, including queued and uploading. The text output names
            // a job only when it is complete, failed or stopped.
            if (m_options.json)
                _print(
                    Json{{"event", "job"}, {"id", utf8(item.id)}, {"name", utf8(item.name)}, {"status", utf8(status)}});
            else if (item.status != QueueStatus::uploading && item.status != QueueStatus::queued) {
                // Goes back to the first column and erases the line, so that the status does not
                // mix with what is left of a longer progress line.
                if (m_terminal)
                    platform::writeText(platform::Stream::output, "\r\033[K");
                out(QStringLiteral("%1: %2").arg(shownName(item.name), status));
            }
        }
        if (item.status == QueueStatus::uploading && s.overall) {
            // At most four lines a second per job, and always its first one: a job's progress is shown from
            // where it starts, not from where a later tick happens to be.
            const qint64 now = m_clock.elapsed();
            const auto last = m_progressShownAt.constFind(item.id);
            // With a line shown at 1000 ms, ticks at 1100 and 1249 are skipped and one at 1250 is
            // shown. Only this job is passed over; the next rows and the message below still get
            // their turn.
            if (last != m_progressShownAt.constEnd() && now - *last < 250)
                continue;
            m_progressShownAt.insert(item.id, now);
            // The fraction is the job's own; the other figures are the run's (several small files side by
            // side share them).
            const OverallStats& o = *s.overall;
            if (m_options.json) {
                Json event{{"event", "progress"},          {"id", utf8(item.id)},   {"fraction", item.progress},
                           {"speed_mbps", o.speedMbps},    {"avg_mbps", o.avgMbps}, {"done_chunks", o.doneChunks},
                           {"total_chunks", o.totalChunks}};
                // An unknown remaining time is written as null, so the key is present in every
                // progress event.
                event["eta_s"] = o.eta ? Json(o.eta->count()) : Json(nullptr);
                _print(event);
            } else if (m_terminal) {
                const QString line = QStringLiteral("%1  %2  %3  ETA %4")
                                         .arg(shownName(item.name), fmtPercent(item.progress), fmtMbps(o.speedMbps),
                                              o.eta ? fmtElapsed(*o.eta) : QStringLiteral("-"));
                // No line break follows, so the next progress line overwrites this one. Without a
                // terminal nothing is drawn at all, and a redirected output holds only the final
                // states.
                platform::writeText(platform::Stream::output, utf8(QStringLiteral("\r\033[K") + line));
                // A line-buffered stream would hold back text that has no line break.
                std::fflush(stdout);
            }
        }
    }
    const QString text = s.engineMessage.value_or(QString());
    if (text != m_lastEngineMessage) {
        // An empty text is remembered too, so that the same message is reported again if it
        // returns after being cleared.
        m_lastEngineMessage = text;
        if (!text.isEmpty() && m_options.json)
            _print(Json{{"event", "message"}, {"text", utf8(text)}});
    }
}

// Waits until no job runs or waits, then reports the results and gives the exit code. Both
// _upload() and _resume() end here, after their jobs are in the queue.
QCoro::Task<int> Cli::_waitForQueue() {
    DashboardController& dashboard = m_state.dashboard();
    // _resume() comes here without having set this; interrupt() and the error watch depend on it.
    m_uploading = true;
    _followQueue();

    // A lost session ends the wait even with jobs left in the queue; they could otherwise keep the
    // command waiting without end.
    while (queueBusy(dashboard.state()) && m_state.session().state().session)
        co_await nextEmission(&dashboard, &DashboardController::stateChanged);
    // What the dashboard does after the run, such as clearing rows, must not print more job lines
    // among the results.
    disconnect(m_queueWatch);
    if (m_terminal && !m_options.json)
        platform::writeText(platform::Stream::output, "\r\033[K");

    // The outcome of every job of this run, from the controller's records and the rows' last states; every
    // failure is printed, and the exit code is the gravest of them.
    QList<QPair<QString, int>> failures;
    Json results = Json::array();
    for (const QString& id : std::as_const(m_jobOrder)) {
        // An id without a record gives a default job here, so the lookup cannot fail; its name is
        // then empty.
        const UploadJob job = dashboard.jobs().value(id);
        results.push_back(Json{{"id", utf8(id)},
                               {"name", utf8(job.originalName)},
                               {"status", utf8(jobStatusName(job.status))},
                               {"stored_name", job.storedName ? Json(utf8(*job.storedName)) : Json(nullptr)},
                               {"error", job.error ? Json(utf8(*job.error)) : Json(nullptr)}});
        const QString what = job.originalName + QStringLiteral(": ") + job.error.value_or(QString());
        // The record of the job decides first. The last status of its row is asked only when the
        // record shows neither failure, so a row that ended in error is not passed over and each
        // job adds at most one failure.
        if (job.status == JobStatus::failed)
            failures.append({what, Exit::failure});
        else if (job.status == JobStatus::authRequired)
            failures.append({what, Exit::signInRequired});
        else if (m_jobStatus.value(id) == statusName(QueueStatus::error))
            failures.append({job.originalName + QStringLiteral(": the upload did not finish"), Exit::failure});
    }
    if (m_error)
        failures.append({*m_error, Exit::failure});
    // A sign-out that no job reported is added once, with the session's notice if there is one. It
    // is left out when no job was ever seen, or when a failure with the same code already says it.
    if (!m_state.session().state().session && !m_jobOrder.isEmpty() &&
        std::none_of(failures.begin(), failures.end(), [](const auto& f) { return f.second == Exit::signInRequired; }))
        failures.append(
            {m_state.session().state().notice.value_or(QStringLiteral("Signed out")), Exit::signInRequired});
    if (m_interrupted)
        failures.append({QStringLiteral("Interrupted; the uploads are saved paused"), Exit::interrupted});
    if (m_options.json)
        _print(Json{{"event", "result"}, {"jobs", results}});
    int code = Exit::ok;
    // Each failure is printed by the call itself, and the largest code wins. The Exit constants
    // must therefore be numbered by gravity.
    for (const auto& [text, failureCode] : std::as_const(failures))
        code = std::max(code, _fail(text, failureCode));
    co_return code;
}

// Searches the list the dashboard already holds, so callers refresh it first. The row is returned
// as a copy, which stays valid when a later refresh replaces the list.
std::optional<ResumableUpload> Cli::_findResumable(const QString& storedName) const {
    for (const ResumableUpload& row : m_state.dashboard().state().resumables)
        if (row.storedName == storedName)
            return row;
    return std::nullopt;
}

QCoro::Task<int> Cli::_resumable(Arguments) {
    if (!co_await _signedIn())
        co_return Exit::signInRequired;
    DashboardController& dashboard = m_state.dashboard();
    co_await dashboard.refreshResumables();
    for (const ResumableUpload& row : dashboard.state().resumables) {
        // The readable label is for people; JSON output carries the raw status beside it for
        // scripts.
        const QString status = resumableStatusLabel(row);
        if (m_options.json)
            _print(Json{{"stored_name", utf8(row.storedName)},
                        {"name", utf8(row.originalName)},
                        {"size", row.size},
                        {"percent", row.percent},
                        {"status", utf8(row.status)},
                        {"status_text", utf8(status)},
                        {"local_path", row.localPath ? Json(utf8(*row.localPath)) : Json(nullptr)}});
        else
            out(QStringLiteral("%1\t%2\t%3\t%4")
                    .arg(shownName(row.storedName), shownName(row.originalName), fmtBytes(row.size),
                         shownName(status)));
    }
    // A failed refresh still prints the rows the dashboard holds, and then the recorded error
    // decides the exit code.
    co_return _done();
}

QCoro::Task<int> Cli::_resume(Arguments p) {
    if (!co_await _signedIn())
        co_return Exit::signInRequired;
    DashboardController& dashboard = m_state.dashboard();
    co_await dashboard.refreshResumables();
    const std::optional<ResumableUpload> row = _findResumable(p.positional.first());
    if (!row)
        co_return _fail(QStringLiteral("No resumable upload ") + p.positional.first());
    // A path given with --file wins over the one on record, for instance when the file has been
    // moved. With neither, the text is empty and the command ends below.
    const QString path = p.values.value(QStringLiteral("file"), row->localPath.value_or(QString()));
    if (path.isEmpty())
        co_return _fail(QStringLiteral("The local file of %1 is unknown or missing; give it with --file PATH")
                            .arg(row->originalName));
    // A refusal comes back as text before anything has to be waited for; without one, the job is
    // followed just as in an upload.
    if (const auto refusal = co_await dashboard.resume(*row, path))
        co_return _fail(*refusal);
    co_return co_await _waitForQueue();
}

QCoro::Task<int> Cli::_discard(Arguments args) {
    if (!co_await _signedIn())
        co_return Exit::signInRequired;
    DashboardController& dashboard = m_state.dashboard();
    co_await dashboard.refreshResumables();
    const QString storedName = args.positional.first();
    const std::optional<ResumableUpload> row = _findResumable(storedName);
    if (!row)
        co_return _fail(QStringLiteral("No resumable upload ") + storedName);
    co_await dashboard.deleteResumable(*row);
    // deleteResumable() gives no answer that is used here; a failure reaches the exit code through
    // the recorded error.
    co_return _done();
}

} // namespace loftbay::cli
