// loftbay-cli: the client without a window, over the same controllers as the desktop program.
#include "cli/cli.h"
#include "platform/runner.h"
#include "util/task.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace loftbay;

namespace {

#ifdef Q_OS_UNIX
int signalPipe[2] = {-1, -1};

void onSigint(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}
#endif

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("loftbay-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LOFTBAY_VERSION));

    // Global options, before the command.
    // On Windows from the wide command line, where an argument that is not valid text comes out empty.
    QStringList args;
    for (const std::string& argument : platform::commandLineArguments(argc, argv))
        args.append(QString::fromStdString(argument));
    cli::GlobalOptions options;
    while (!args.isEmpty() && args.first().startsWith(QLatin1Char('-'))) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--json")) {
            options.json = true;
        } else if (option == QLatin1String("-v")) {
            options.verbose = true;
        } else if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            std::puts(qPrintable(cli::Cli::usageText()));
            return cli::Exit::ok;
        } else if (option == QLatin1String("--version")) {
            std::puts("loftbay-cli " LOFTBAY_VERSION);
            return cli::Exit::ok;
        } else if ((option == QLatin1String("--config-dir") || option == QLatin1String("--ca-file")) &&
                   !args.isEmpty()) {
            const QString value = args.takeFirst();
            // Read by the stores and the HTTP clients when they are first made.
            qputenv(option == QLatin1String("--config-dir") ? "LOFTBAY_CONFIG_DIR" : "LOFTBAY_CA_FILE",
                    value.toLocal8Bit());
        } else {
            std::fprintf(stderr, "loftbay-cli: unknown option %s\n\n%s\n", qPrintable(option),
                         qPrintable(cli::Cli::usageText()));
            return cli::Exit::usage;
        }
    }
    // Diagnostics stay quiet unless asked for; -v shows the upload engine's lines on standard error.
    QLoggingCategory::setFilterRules(options.verbose
                                         ? QStringLiteral("loftbay.*.debug=false\nloftbay.engine.debug=true")
                                         : QStringLiteral("loftbay.*.debug=false"));

    AppState state;
    cli::Cli client(state, options);

#ifdef Q_OS_UNIX
    if (::pipe(signalPipe) == 0) {
        ::fcntl(signalPipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(signalPipe[1], F_SETFD, FD_CLOEXEC);
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&client] {
            char byte;
            [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
            // While uploading, the jobs are stopped and saved first; otherwise there is nothing to keep.
            if (!client.interrupt())
                QCoreApplication::exit(cli::Exit::interrupted);
        });
        std::signal(SIGINT, onSigint);
    }
#endif

    int code = cli::Exit::ok;
    auto body = [&]() -> QCoro::Task<> {
        code = co_await client.run(args);
        QCoreApplication::exit(code);
    };
    QMetaObject::invokeMethod(
        &app, [&] { body(); }, Qt::QueuedConnection);
    return app.exec();
}
