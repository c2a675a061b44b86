#pragma once

// loftbay-cli run as a user runs it, for the tests that drive the command-line client.
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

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

} // namespace loftbay::test
