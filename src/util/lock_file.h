#pragma once

#include <QLockFile>
#include <chrono>

namespace loftbay {

// Takes the lock, waiting at most `wait`. Besides what QLockFile itself counts as stale (the lock of a process
// that has ended, or one older than its stale time), an empty lock file that nobody holds counts as well once
// this process has watched it stay empty for over a second: a process killed between creating the file and
// writing its id into it leaves one behind, which QLockFile would otherwise honour until its stale time, or
// for ever when that is 0.
//
// The second is measured on the monotonic clock from when this process first saw that file empty, never from
// the file's modification time, which another machine's clock (a network folder) or a clock that jumped may
// have set. The file is removed only while its lock is held by the remover (platform::removeUnheldEmptyFile),
// so the file of a live holder is never removed, however long it looked empty. An empty file that nobody holds
// is watched out even past `wait` (by at most that second), so that a short wait still gets past one. False
// when the lock was not taken; lock.error() says why.
bool takeLock(QLockFile& lock, std::chrono::milliseconds wait);

} // namespace loftbay
