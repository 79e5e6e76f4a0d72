// A reserve of memory for the end of a command that ran out of it: when an allocation fails,
// the reserve is given back and the allocation tried again; when it fails once more, it
// fails (std::bad_alloc), and the program unwinds, frees and says so with the reserve's
// memory at hand (the JSON library, for one, allocates while it destroys a document).
#pragma once

namespace crtbeam::platform {

void installMemoryReserve();

}  // namespace crtbeam::platform
