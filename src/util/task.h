#pragma once

#include <QCoroTask>

namespace loftbay {

// Starts work that nobody waits for. Every exception is caught at its root and logged as a diagnostic
// line, so nothing reaches the event loop. The coroutine itself must check that its owner is still alive
// after each wait (a QPointer), as QCoro keeps running a coroutine whose Task was dropped.
void detach(QCoro::Task<> task, const char* what);

} // namespace loftbay
