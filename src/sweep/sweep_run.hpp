// The run of a sweep in bounded memory: the points of the grid (or of one part of it) taken in
// windows of grid order, each window's designs handed to the model's batch on the sweep's
// threads, each record formatted on the thread that computed its point, and the records
// streamed to their outputs in grid order by a writer thread while the next window computes.
// What a sweep holds is two windows of records, however many points it has.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sweep/sweep_grid.hpp"
#include "sweep/sweep_shards.hpp"

namespace crtbeam::sweep {

struct SweepOutputs {
  std::optional<std::string> csvPath, jsonPath, plotPath;  // "-": standard output
  std::optional<std::string> columnsFolder;  // column pictures of points
  std::optional<std::size_t> columnsBest;    // only the best so many, by columnsFigure
  std::size_t columnsFigure = 0;             // its place in the model's figure table
  std::vector<std::string> settings;         // as typed, for the plot's title
  int jobs = 0;
  bool quiet = false;    // no progress line, no counts of the points that gave no design
  bool verbose = false;  // the grid and threads, the times of the points and pictures, the outputs
  SweepPart part;  // the points to compute: the whole grid unless sharded
};

// Computes the sweep and writes its outputs; the exit status (0, or 4 when an output could
// not be written). Counts of points that did not give a design are said on standard error.
int runSweep(const SweepOutputs& outputs, const SweepGrid& grid);

}  // namespace crtbeam::sweep
