#pragma once

#include "cli/commands.h"
#include "presentation/state/app_state.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace loftbay::cli {

// Exit codes of loftbay-cli.
enum Exit : int { ok = 0, failure = 1, usage = 2, signInRequired = 3, interrupted = 130 };

// Options that come before the command.
struct GlobalOptions {
    bool json = false;
    bool verbose = false;
};

// One run of the command-line client: parses the command, drives the session controller and the dashboard
// controller the way the window does, prints what they hold and waits for them. No logic of its own beyond
// that; every rule lives in the controllers.
class Cli : public QObject {
    Q_OBJECT
public:
    Cli(AppState& state, GlobalOptions options, QObject* parent = nullptr);

    // Runs the command (the arguments after the global options) and yields the exit code.
    QCoro::Task<int> run(QStringList args);
    // Ctrl-C: while uploading (folders being made included), stops the uploads of this run (jobs saved
    // paused, nothing more queued) and makes the run end with 130; true then. False when nothing is uploading,
    // and at the second Ctrl-C: the caller ends the process at once, with what was saved so far.
    bool interrupt();

    static QString usageText();
    // The shell completion script for bash, zsh or fish; none for another shell.
    static std::optional<QString> completionScript(const QString& shell);
    // Said when no credential service keeps a session from one command to the next.
    static inline const QString noServiceLine =
        QStringLiteral("No credential service is available, so a sign-in is not kept between commands: set "
                       "LOFTBAY_PASSWORD or pass --password-stdin to sign in for each command.");

private:
    // The commands, each called with its arguments parsed and checked against the command table.
    friend const QList<Command>& commands();
    QCoro::Task<int> _login(Arguments args);
    QCoro::Task<int> _logout(Arguments args);
    QCoro::Task<int> _profiles(Arguments args);
    QCoro::Task<int> _use(Arguments args);
    QCoro::Task<int> _tenants(Arguments args);
    QCoro::Task<int> _roots(Arguments args);
    QCoro::Task<int> _ls(Arguments args);
    QCoro::Task<int> _mkdir(Arguments args);
    QCoro::Task<int> _upload(Arguments args);
    // Creates the folder and its missing parents in the selected root; the exit code.
    QCoro::Task<int> _makeFolder(QString path);
    QCoro::Task<int> _resumable(Arguments args);
    QCoro::Task<int> _resume(Arguments args);
    QCoro::Task<int> _discard(Arguments args);
    QCoro::Task<int> _status(Arguments args);
    QCoro::Task<int> _completion(Arguments args);
    // Words for the shell's completion that need no portal: saved profile ids, stored names of local uploads.
    QCoro::Task<int> _completeWords(Arguments args);
    // Signs the saved active profile in with the password of this run (--password-stdin, else
    // LOFTBAY_PASSWORD) when restoring found no usable token or password; false (message printed) otherwise.
    QCoro::Task<bool> _signInForThisRun();

    // Waits until start-up restoring has ended.
    QCoro::Task<> _restored();
    // Restored and signed in, with the dashboard's first load done; false (message printed) otherwise. From
    // then on every error the dashboard reports is kept for the exit code.
    QCoro::Task<bool> _signedIn();
    // Runs the dashboard's upload queue to its end, printing progress; the exit code of the jobs.
    QCoro::Task<int> _waitForQueue();
    // Prints the queue's rows and progress from now on.
    void _followQueue();
    void _report(const DashboardState& state);
    std::optional<ResumableUpload> _findResumable(const QString& storedName) const;
    // Prints the failure (standard error, and an error event with --json) and yields `code`.
    int _fail(const QString& message, int code = Exit::failure);
    int _signInRequired();
    // Exit code for a command whose work is done: a failure when the dashboard reported an error meanwhile.
    int _done();
    void _print(const nlohmann::ordered_json& object);
    void _message(const QString& text);

    AppState& m_state;
    GlobalOptions m_options;
    bool m_passwordStdin = false;         // --password-stdin given to a command that needs a session
    std::optional<QString> m_envPassword; // LOFTBAY_PASSWORD, taken out of the environment at start
    bool m_interrupted = false;
    bool m_uploading = false;
    bool m_enqueueing = false; // `upload` is still turning its paths into jobs
    bool m_terminal = false;
    // The first error the dashboard reported during the command. Its banner line is cleared by the next
    // listing or poll, so it is taken when it appears rather than looked up at the end.
    std::optional<QString> m_error;
    std::optional<QString> m_lastError;
    QMetaObject::Connection m_errorWatch;
    // Jobs of this run: last status printed, and the order they appeared in.
    QHash<QString, QString> m_jobStatus;
    QStringList m_jobOrder;
    // When each job's progress was last printed, on m_clock.
    QHash<QString, qint64> m_progressShownAt;
    QElapsedTimer m_clock;
    QString m_lastEngineMessage;
    QMetaObject::Connection m_queueWatch;
};

} // namespace loftbay::cli
