#pragma once

#include "presentation/state/app_state.h"

#include <QCoroTask>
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
    // Ctrl-C: while uploading, stops the uploads of this run (jobs saved paused) and makes the run end with
    // 130; true then. False when nothing is uploading: the caller ends the process at once.
    bool interrupt();

    static QString usageText();

private:
    QCoro::Task<int> _login(QStringList args);
    QCoro::Task<int> _logout();
    QCoro::Task<int> _profiles();
    QCoro::Task<int> _use(QStringList args);
    QCoro::Task<int> _tenants(QStringList args);
    QCoro::Task<int> _roots();
    QCoro::Task<int> _ls(QStringList args);
    QCoro::Task<int> _mkdir(QStringList args);
    QCoro::Task<int> _upload(QStringList args);
    QCoro::Task<int> _resumable();
    QCoro::Task<int> _resume(QStringList args);
    QCoro::Task<int> _discard(QStringList args);

    // Waits until start-up restoring has ended.
    QCoro::Task<> _restored();
    // Restored and signed in, with the dashboard's first load done; false (message printed) otherwise.
    QCoro::Task<bool> _signedIn();
    // Runs the dashboard's upload queue to its end, printing progress; the exit code of the jobs.
    QCoro::Task<int> _waitForQueue();
    std::optional<ResumableUpload> _findResumable(const QString& storedName) const;
    int _fail(const QString& message);
    void _print(const nlohmann::ordered_json& object);
    void _message(const QString& text);

    AppState& m_state;
    GlobalOptions m_options;
    bool m_interrupted = false;
    bool m_uploading = false;
    bool m_terminal = false;
    // Jobs of this run: last status printed, and the order they appeared in.
    QHash<QString, QString> m_jobStatus;
    QStringList m_jobOrder;
    qint64 m_lastProgressMs = 0;
};

} // namespace loftbay::cli
