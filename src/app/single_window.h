#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace loftbay {

// One window per config folder: two windows on the same folder would run the same jobs twice. The first
// window holds "window.lock" in the folder for as long as it runs and listens on a local socket named after
// the folder, in the user's runtime folder; a second start finds the lock taken, asks the first window over
// the socket to come to the front and ends.
class SingleWindow : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        first,       // this process is the window for the folder and listens for later starts
        raisedOther, // another window has the folder and was asked to come to the front
        otherSilent, // another window has the folder but could not be reached
    };

    explicit SingleWindow(QString folder, QObject* parent = nullptr);

    Claim claim();

    // "Loftbay is already open." and why it cannot come forward, for a start that got otherSilent.
    static QString alreadyOpenMessage();

    // Where later starts reach the first window: a socket in the user's runtime folder (a named pipe on
    // Windows).
    QString socketPath() const { return m_serverName; }

Q_SIGNALS:
    // A later start asked this window to come to the front.
    void activationRequested();

private:
    void _onConnection();

    QString m_folder;
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};

} // namespace loftbay
