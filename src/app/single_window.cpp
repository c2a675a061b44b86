#include "app/single_window.h"

#include "infrastructure/store/app_paths.h"
#include "util/lock_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>

namespace loftbay {

namespace {

Q_LOGGING_CATEGORY(lcWindow, "loftbay.window")

const QByteArray kRaise = QByteArrayLiteral("raise\n");
constexpr int kWaitMs = 2000;

} // namespace

SingleWindow::SingleWindow(QString folder, QObject* parent) : QObject(parent), m_folder(std::move(folder)) {
    // Named after the folder, so that windows on other folders (tests, several accounts side by side) do not
    // meet; short, as socket names have a small limit on some systems.
    const QString canonical = QFileInfo(m_folder).absoluteFilePath();
    const QString name =
        QStringLiteral("loftbay-") +
        QString::fromLatin1(QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
#ifdef Q_OS_WIN
    // A named pipe, which UserAccessOption keeps to this user.
    m_serverName = name;
#else
    // In the user's own runtime folder, never under a predictable name in the shared temporary folder, where
    // another user could take the name first and hear (or stall) the later starts. Without a runtime folder,
    // the config folder itself, which only its owner can enter.
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = canonical;
    m_serverName = runtime + QLatin1Char('/') + name;
#endif
    connect(&m_server, &QLocalServer::newConnection, this, &SingleWindow::_onConnection);
}

QString SingleWindow::alreadyOpenMessage() {
    return QStringLiteral("Loftbay is already open.");
}

SingleWindow::Claim SingleWindow::claim() {
    ensurePrivateDir(m_folder);
    m_lock = std::make_unique<QLockFile>(m_folder + QStringLiteral("/window.lock"));
    // Held for the whole run: only the lock of a process that has ended is stale.
    m_lock->setStaleLockTime(0);
    if (takeLock(*m_lock, std::chrono::milliseconds(0))) {
        // A socket left by a window that crashed would refuse the name.
        QLocalServer::removeServer(m_serverName);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server.listen(m_serverName))
            qCWarning(lcWindow, "later starts cannot reach this window: %s", qUtf8Printable(m_server.errorString()));
        return Claim::first;
    }
    if (m_lock->error() != QLockFile::LockFailedError) {
        // The folder cannot hold the lock (read-only, say): nothing tells whether another window runs, so this
        // one does, as before there was a lock.
        qCWarning(lcWindow, "cannot lock the config folder %s; not checking for another window",
                  qUtf8Printable(m_folder));
        m_lock.reset();
        return Claim::first;
    }
    m_lock.reset();
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (socket.waitForConnected(kWaitMs)) {
        socket.write(kRaise);
        if (socket.waitForBytesWritten(kWaitMs)) {
            socket.disconnectFromServer();
            return Claim::raisedOther;
        }
    }
    qCWarning(lcWindow, "another window has the config folder but did not answer: %s",
              qUtf8Printable(socket.errorString()));
    return Claim::otherSilent;
}

void SingleWindow::_onConnection() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only the one short request is understood; anything longer is not ours and is dropped.
            if (socket->bytesAvailable() > kRaise.size()) {
                socket->abort();
                return;
            }
            if (!socket->canReadLine())
                return;
            if (socket->readLine() == kRaise)
                Q_EMIT activationRequested();
            socket->disconnectFromServer();
        });
    }
}

} // namespace loftbay
