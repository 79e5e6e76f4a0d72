// Work that a signal ends early: a batch or a search on a thread of its own while the
// interpreter's thread looks for a signal to handle (Ctrl-C: KeyboardInterrupt).
#pragma once

#include <atomic>
#include <functional>

namespace crtbeam::python {

// work on a thread of its own while this one, with the GIL released, looks every 20 ms whether
// the interpreter has a signal to handle (Ctrl-C: KeyboardInterrupt). When it has, stop is set,
// the work is waited for (it ends at its next check of stop) and the exception is raised.
void runInterruptibly(const std::function<void()>& work, std::atomic<bool>& stop);

}  // namespace crtbeam::python
