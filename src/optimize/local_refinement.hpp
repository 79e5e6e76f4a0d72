// The local refinement of several continuous variables: a derivative-free method of NLopt
// from the best grid point (BOBYQA within bounds, COBYLA with targets or requirements to keep).
#pragma once

#include <cstddef>
#include <vector>

#include "optimize/grid_scan.hpp"
#include "optimize/nlopt_library.hpp"
#include "optimize/search.hpp"

namespace crtbeam::optimize::stages {

void refineWithNlopt(const NloptLibrary& nlopt, Search& search, const GridScan& scan,
                     const std::vector<std::size_t>& continuous, double cell);

}  // namespace crtbeam::optimize::stages
