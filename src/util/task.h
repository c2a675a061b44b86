#pragma once

#include <QCoroTask>

namespace loftbay {

// Starts work that nobody waits for. Every exception is caught at its root and logged as a diagnostic
// line, so nothing reaches the event loop. The coroutine itself must check that its owner is still alive
// after each wait (a QPointer), as QCoro keeps running a coroutine whose Task was dropped.
void detach(QCoro::Task<> task, const char* what);

// Lets the event loop run once (posted events, timers that are due) before the coroutine goes on; long
// synchronous work calls it between steps so the window stays responsive.
QCoro::Task<> nextTurn();

} // namespace loftbay
