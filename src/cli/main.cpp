// loftbay-cli: the client without a window, over the same controllers as the desktop program.
#include "cli/cli.h"
#include "platform/console.h"
#include "platform/runner.h"
#include "util/task.h"

#include <QCoreApplication>
#include <QLoggingCategory>

using namespace loftbay;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("loftbay-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LOFTBAY_VERSION));

    // Global options, before the command; the table says which there are and which take a value.
    // On Windows from the wide command line, where an argument that is not valid text comes out empty.
    QStringList args;
    for (const std::string& argument : platform::commandLineArguments(argc, argv))
        args.append(QString::fromStdString(argument));
    cli::GlobalOptions options;
    while (!args.isEmpty() && args.first().startsWith(QLatin1Char('-'))) {
        const QString option = args.takeFirst();
        const cli::Option* global = cli::findGlobalOption(option);
        if (!global || (global->takesValue() && args.isEmpty())) {
            platform::writeText(platform::Stream::error, QStringLiteral("loftbay-cli: unknown option %1\n\n%2\n")
                                                             .arg(option, cli::Cli::usageText())
                                                             .toStdString());
            return cli::Exit::usage;
        }
        if (global->takesValue()) {
            // Read by the stores and the HTTP clients when they are first made; as UTF-8, so that a path keeps
            // every character on Windows too.
            platform::setEnvironment(global->environment.toLatin1().constData(), args.takeFirst().toStdString());
        } else if (option == QLatin1String("--json")) {
            options.json = true;
        } else if (option == QLatin1String("-v")) {
            options.verbose = true;
        } else if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            platform::writeText(platform::Stream::output, (cli::Cli::usageText() + QLatin1Char('\n')).toStdString());
            return cli::Exit::ok;
        } else if (option == QLatin1String("--version")) {
            platform::writeText(platform::Stream::output, "loftbay-cli " LOFTBAY_VERSION "\n");
            return cli::Exit::ok;
        }
    }
    // Diagnostics stay quiet unless asked for; -v shows the upload engine's lines on standard error.
    QLoggingCategory::setFilterRules(options.verbose
                                         ? QStringLiteral("loftbay.*.debug=false\nloftbay.engine.debug=true")
                                         : QStringLiteral("loftbay.*.debug=false"));

    AppState state;
    cli::Cli client(state, options);

    // Ctrl+C: the news is passed to the event loop, which acts on it. While uploading, the jobs are stopped
    // and saved first; otherwise there is nothing to keep.
    platform::onInterrupt([&app, &client] {
        QMetaObject::invokeMethod(
            &app,
            [&client] {
                if (!client.interrupt())
                    QCoreApplication::exit(cli::Exit::interrupted);
            },
            Qt::QueuedConnection);
    });

    int code = cli::Exit::ok;
    auto body = [&]() -> QCoro::Task<> {
        code = co_await client.run(args);
        QCoreApplication::exit(code);
    };
    QMetaObject::invokeMethod(
        &app, [&] { body(); }, Qt::QueuedConnection);
    return app.exec();
}
