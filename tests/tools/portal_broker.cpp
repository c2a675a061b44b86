// Starts reference portals for tests that cannot start a Linux program themselves: the Windows builds of the
// tests, run under Wine (scripts/test-windows). Listens on loopback and prints "listening on PORT"; each
// connection may run one portal at a time, through the same PortalFixture the Linux tests use, and the portal
// ends when the connection does. One JSON request a line, one JSON answer a line:
//   {"op":"start","untrusted":false,"seed_file":"/..."}  (seed_file: a seed on this system, whose relative
//                                                         paths, such as a logo's, are taken from its folder)
//   {"op":"start","untrusted":false,"seed_text":"..."}   (seed_text: the seed's JSON, for one we cannot reach)
//   (neither: the test seed)
//   {"op":"restart"}   {"op":"stop"}   {"op":"running"}
//   {"op":"canned_server","answer":"..."}   (PortalFixture::startCannedServer; answers its "port")
// Answers: {"ok":true,...} with "port", "control_port", "control_token", "ca_dir" and "data_dir" after a start
// or restart, "running" after "running"; {"ok":false,"error":"..."} when it failed.
#include "support/portal_fixture.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <cstdio>
#include <map>

using loftbay::test::PortalFixture;
using Json = nlohmann::json;

namespace {

constexpr qsizetype kMaxRequestBytes = 4 * 1024 * 1024;

struct Client {
    PortalFixture portal;
    std::unique_ptr<QTemporaryFile> seed;
};

Json started(const PortalFixture& portal) {
    return {{"ok", true},
            {"port", portal.port()},
            {"control_port", portal.controlPort()},
            {"control_token", portal.controlToken().toStdString()},
            {"ca_dir", QFileInfo(portal.caFile()).absolutePath().toStdString()},
            {"data_dir", portal.dataDir().toStdString()}};
}

Json failed(const QString& why) {
    return {{"ok", false}, {"error", why.toStdString()}};
}

Json handle(Client& client, const Json& request) {
    const std::string op = request.value("op", std::string());
    if (op == "start") {
        loftbay::test::PortalOptions options;
        options.untrustedCert = request.value("untrusted", false);
        if (request.contains("seed_file")) {
            options.seedFile = QString::fromStdString(request.value("seed_file", std::string()));
        } else if (request.contains("seed_text")) {
            client.seed = std::make_unique<QTemporaryFile>();
            if (!client.seed->open())
                return failed(QStringLiteral("cannot write the seed"));
            client.seed->write(QByteArray::fromStdString(request.value("seed_text", std::string())));
            client.seed->flush();
            options.seedFile = client.seed->fileName();
        }
        return client.portal.start(options) ? started(client.portal) : failed(client.portal.errorText());
    }
    if (op == "restart")
        return client.portal.restart() ? started(client.portal) : failed(client.portal.errorText());
    if (op == "stop") {
        client.portal.stop();
        return {{"ok", true}};
    }
    if (op == "canned_server") {
        const int port = client.portal.startCannedServer(QByteArray::fromStdString(request.value("answer", std::string())));
        return port ? Json{{"ok", true}, {"port", port}} : failed(client.portal.errorText());
    }
    if (op == "running")
        return {{"ok", true}, {"running", client.portal.isRunning()}};
    return failed(QStringLiteral("unknown request"));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "portal_broker: cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    std::map<QTcpSocket*, std::unique_ptr<Client>> clients;
    QObject::connect(&server, &QTcpServer::newConnection, &app, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            clients[socket] = std::make_unique<Client>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&clients, socket] {
                while (socket->canReadLine()) {
                    const Json request = Json::parse(socket->readLine().toStdString(), nullptr, false);
                    const Json answer = request.is_object() ? handle(*clients[socket], request)
                                                            : failed(QStringLiteral("malformed request"));
                    socket->write(QByteArray::fromStdString(answer.dump()) + '\n');
                }
                if (socket->bytesAvailable() > kMaxRequestBytes)
                    socket->abort();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [&clients, socket] {
                clients.erase(socket); // stops its portal
                socket->deleteLater();
            });
        }
    });
    std::printf("listening on %d\n", int(server.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
