#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace loftbay {

// Which upload root each portal session has selected, as the processes of this computer that share the
// session know it. The portal keeps one selected root per session, and a window and any loftbay-cli run that
// signed in with the same stored token share that session: a selection this process remembers may have been
// changed by another since. So the record lives in the config folder, one small file per session, named by
// a hash of the session cookie (never the cookie itself).
//
// Whoever is about to change a session's selection forgets the record first and records the new root only once
// the portal has taken it. A process that dies in between leaves no record, and the next upload selects again.
// What stays open is the moment between reading the record and the portal opening the upload; selecting
// before every upload left the same moment between the selection and the opening.
class PathSelections {
public:
    // `folder` is made when the first record is written.
    explicit PathSelections(QString folder);

    // The key of a session: a hash of its cookie's value.
    static QByteArray keyOf(const QString& sessionCookie);

    std::optional<QString> selected(const QByteArray& key) const;
    // Best effort: a record that cannot be written is no record, and the next upload selects again.
    void record(const QByteArray& key, const QString& relativePath);
    void forget(const QByteArray& key);

private:
    QString _file(const QByteArray& key) const;
    void _pruneOld();

    QString m_folder;
    bool m_pruned = false;
};

} // namespace loftbay
