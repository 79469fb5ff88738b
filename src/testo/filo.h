#pragma once

// Threads of the program's own: the few large reads, writes and sorts that a second core
// can share. The main thread alone acts on signals and talks to the user.

#include <functional>
#include <thread>

/// Starts a thread running `lavoro`, which must not throw; on POSIX with every signal held
/// back in it, so that signals reach the main thread, which acts on them. Throws
/// std::system_error when no thread can be started.
std::thread avviaFilo(std::function<void()> lavoro);

/// Runs `qui` on this thread and `altrove` on a thread of its own at the same time, and
/// returns when both are done; where no thread can be started, runs one after the other.
/// `altrove` must not throw; what `qui` throws is passed on once `altrove` is done.
void insieme(const std::function<void()>& qui, std::function<void()> altrove);
