// Standard input, output and error as the program's own: a descriptor among 0, 1, 2 that the
// caller left closed is opened on /dev/null, so that no file the program opens later takes its
// number (and the listing or a report cannot land in the results file).
#pragma once

namespace crtbeam::files {

// To be called first, before anything is opened. False when /dev/null cannot be opened.
bool reopenClosedStandardDescriptors() noexcept;

}  // namespace crtbeam::files
