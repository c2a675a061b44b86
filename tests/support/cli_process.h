#pragma once

// loftbay-cli run as a user runs it, for the tests that drive the command-line client. Those tests define
// LOFTBAY_CLI as the path of the program.
#ifndef LOFTBAY_CLI
#error "define LOFTBAY_CLI as the path of loftbay-cli"
#endif

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

namespace loftbay::test {

// What one run of loftbay-cli left behind.
struct CliRun {
    int code = -1;
    QByteArray out;
    QByteArray err;
    QList<nlohmann::json> lines; // stdout, one JSON object per line (with --json)
};

// Waits for the process to end and collects what it printed; qFatal when it does not end in time.
inline CliRun finishCli(QProcess& process, int timeoutMs = 60000) {
    if (!process.waitForFinished(timeoutMs))
        qFatal("loftbay-cli did not finish: %s", qPrintable(process.arguments().join(QLatin1Char(' '))));
    CliRun run;
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    for (const QByteArray& line : run.out.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        run.lines.append(nlohmann::json::parse(line.constData(), nullptr, false));
    }
    return run;
}

// The options every test run of loftbay-cli starts with: its own config folder, and the test portal's CA.
inline QStringList cliOptions(const QString& configDir, const QString& caFile) {
    return {QStringLiteral("--config-dir"), configDir, QStringLiteral("--ca-file"), caFile};
}

// Starts loftbay-cli with these arguments without waiting for it to end; qFatal when it does not start.
inline void launchCli(QProcess& process, const QStringList& args) {
#ifdef Q_OS_WIN
    // A process group of its own, so that interruptCli can send it Ctrl+Break alone.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NEW_PROCESS_GROUP; });
#endif
    process.start(QStringLiteral(LOFTBAY_CLI), args);
    if (!process.waitForStarted())
        qFatal("loftbay-cli did not start");
}

// Whether interruptCli can reach the program. Wine passes no console control event from one process to another
// (GenerateConsoleCtrlEvent fails there); scripts/test-windows types Ctrl+C into a terminal instead.
inline bool canInterruptCli() {
#ifdef Q_OS_WIN
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
#else
    return true;
#endif
}

// What the user's Ctrl+C does to a running loftbay-cli: SIGINT; on Windows Ctrl+Break to its process group,
// which the program takes as it takes Ctrl+C. A console's control events reach only the processes on that
// console, so the test joins the program's console for the moment it sends one.
inline bool interruptCli(QProcess& process) {
#ifdef Q_OS_WIN
    const DWORD group = DWORD(process.processId());
    if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group))
        return true;
    FreeConsole();
    if (!AttachConsole(group))
        return false;
    SetConsoleCtrlHandler(nullptr, TRUE); // the event is not for this process
    const bool sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group);
    FreeConsole();
    SetConsoleCtrlHandler(nullptr, FALSE);
    return sent;
#else
    return ::kill(pid_t(process.processId()), SIGINT) == 0;
#endif
}

// Runs loftbay-cli to its end with `input` on its standard input.
inline CliRun runCli(const QStringList& args, const QByteArray& input = {}, int timeoutMs = 60000) {
    QProcess process;
    launchCli(process, args);
    process.write(input);
    process.closeWriteChannel();
    return finishCli(process, timeoutMs);
}

// Reads standard output into `seen` until it holds `text`, for at most `tries` tenths of a second.
inline bool waitForOutput(QProcess& process, QByteArray& seen, const char* text, int tries = 300) {
    for (int i = 0; i < tries && !seen.contains(text); ++i) {
        process.waitForReadyRead(100);
        seen += process.readAllStandardOutput();
    }
    return seen.contains(text);
}

} // namespace loftbay::test
