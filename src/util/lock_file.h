#pragma once

#include <QLockFile>
#include <chrono>

namespace loftbay {

// Takes the lock, waiting at most `wait`. Besides what QLockFile itself counts as stale (the lock of a process
// that has ended, or one older than its stale time), a lock file that has stayed empty for over a second
// counts as well: a process killed between creating the file and writing its id into it leaves one behind,
// which QLockFile would otherwise honour until its stale time, or for ever when that is 0. False when the
// lock was not taken; lock.error() says why.
bool takeLock(QLockFile& lock, std::chrono::milliseconds wait);

} // namespace loftbay
