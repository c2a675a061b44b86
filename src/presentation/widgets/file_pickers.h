#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace loftbay {

// The native pickers the dashboard opens. Each returns local paths only; cancelling gives nothing. Tests
// replace them with answers of their own, since a native dialog would wait for a person.
struct FilePickers {
    // Several files of any type.
    static std::function<QStringList(QWidget* parent, const QString& title)> files;
    // One folder; empty when none was chosen.
    static std::function<QString(QWidget* parent)> folder;
    // One file of any type; empty when none was chosen.
    static std::function<QString(QWidget* parent, const QString& title)> file;
};

} // namespace loftbay
