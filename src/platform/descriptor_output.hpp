// Bytes written straight to a file descriptor, past any buffer: for the console of a headless
// run, the end messages and what signal handlers write.
#pragma once

#include <string_view>

namespace crtbeam::platform {

// Writes all of text, again after an interrupted or partial write. Async-signal-safe. A
// descriptor that takes no more (closed, full) loses the rest; false then.
bool writeAll(int fd, std::string_view text) noexcept;

// The same, telling why it stopped: 0 when all was written, else the errno of the failed write
// (ENOSPC for a write that took nothing).
int writeAllOrError(int fd, std::string_view text) noexcept;

}  // namespace crtbeam::platform
