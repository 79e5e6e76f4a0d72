// Work shared out to helper processes forked from this one, for work that cannot share a
// process (a library that keeps global state, as PLplot does): each helper takes the next item
// until none is left and tells the parent of every one it finished, so that the parent shows
// the progress and says the failures.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace crtbeam::platform {

// What work(item) gives back: empty when the item was done, else why it failed.
using ChildWork = std::function<std::string(std::size_t item)>;
// Called in this process for each finished item, with the count finished so far and the
// item's failure (empty when it was done).
using ChildReport = std::function<void(std::size_t finished, const std::string& failure)>;

// Runs work for every item from 0 to count - 1 in up to jobs helper processes (0 or less: one
// per processor), this process waiting for them; with one helper's worth of work, or when no
// process can be forked, in this process. A helper ends with the parent, and a signal ends it
// quietly (its temporary files removed). True when every item was done; an item whose helper
// ended before telling of it counts as failed and is reported with the reason.
bool runInChildren(std::size_t count, int jobs, const ChildWork& work, const ChildReport& report);

// Runs work in one helper process forked from this one, this process waiting for it, so that a
// library that fails inside it (an allocation it does not check, under a memory limit) ends
// only the helper; in this process when it is a helper already or none can be forked. What work
// gives back (empty when done, else why it failed), "out of memory" for an allocation that
// failed, or how the helper ended before it told.
std::string runInHelper(const std::function<std::string()>& work);

}  // namespace crtbeam::platform
