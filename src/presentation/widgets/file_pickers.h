#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace loftbay {

// The pickers the dashboard opens. Each returns local paths only; cancelling gives nothing, and so does a picker
// whose `parent` went away before the answer (the picker is its child and goes with it). They wait without an
// event loop of their own (see answerOf). Tests replace them with answers of their own, since a real picker
// would wait for a person.
struct FilePickers {
    // Several files of any type.
    static std::function<QCoro::Task<QStringList>(QWidget* parent, QString title)> files;
    // One folder; empty when none was chosen.
    static std::function<QCoro::Task<QString>(QWidget* parent)> folder;
    // One file of any type; empty when none was chosen.
    static std::function<QCoro::Task<QString>(QWidget* parent, QString title)> file;
};

} // namespace loftbay
