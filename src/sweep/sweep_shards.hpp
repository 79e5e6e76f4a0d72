// The parts of a sharded sweep (`crtbeam sweep --shard K/N`), for running one sweep as many
// jobs (an array job of a batch system) and joining their records again (`crtbeam merge`). The
// grid is cut into blocks of consecutive points, dealt out in turn to the N parts, so that the
// parts have as many points as can be (give or take a block) and as much of every region of
// the grid, and that a block keeps the sharing of neighbouring points. A header names the part,
// its sweep (a fingerprint of the grid, the model, the inputs and the version) and the blocks,
// from which merge puts the records back in grid order: a part's JSON begins with it, and a
// part's CSV, a plain CSV that any CSV reader takes, has it beside it in FILE.part.json.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sweep/sweep_grid.hpp"

namespace crtbeam::sweep {

// The points a sweep computes: the whole grid, or part K of N.
struct SweepPart {
  bool sharded = false;
  std::size_t index = 1, count = 1;  // K of N, K from 1
  std::size_t gridPoints = 0;
  std::size_t blockPoints = 1;       // the points of a block (the grid's last may have fewer)

  // The whole grid.
  static SweepPart whole(std::size_t gridPoints);
  // Part index of count; blocks chosen from the size of the grid and the number of parts.
  static SweepPart of(std::size_t index, std::size_t count, std::size_t gridPoints);

  std::size_t pointCount() const;
  // The place in the grid of the part's local-th point (both from 0).
  std::size_t gridIndex(std::size_t local) const;
};

// The part of a --shard text: "K/N", or "auto/N" with K from the array job's environment
// (SLURM_ARRAY_TASK_ID counted from SLURM_ARRAY_TASK_MIN in its SLURM_ARRAY_TASK_STEP, or
// CRTBEAM_SHARD_INDEX counted from 0 as HTCondor's $(Process)); an error message for a usage
// error. environment reads a variable (none when it is not set).
using Environment = std::function<std::optional<std::string>(const char* name)>;
std::variant<SweepPart, std::string> readShard(std::string_view text, std::size_t gridPoints,
                                               const Environment& environment);
// The process's own environment.
std::optional<std::string> processEnvironment(const char* name);

// What identifies the sweep a part belongs to: the model, the grid's quantities and values, the
// fixed inputs and lens position, and the program's version, as 16 hexadecimal digits.
std::string sweepFingerprint(const SweepGrid& grid);

// The header of a part's records.
struct PartHeader {
  std::size_t part = 1, parts = 1, blockPoints = 1, points = 0;
  std::string sweep;  // the fingerprint
  // The model and the texts of the grid, from which merge makes the grid again to check each
  // record's varied values against its point (none in a part that does not say them).
  struct Grid {
    std::string model;
    SweepGrid::Texts texts;
  };
  std::optional<Grid> grid;

  // The text of the file beside a part's CSV (csvSidecarPath): {"crtbeamSweepCsvPart": {...}}
  // on one line.
  std::string csvSidecar() const;
  // The opening of a part's JSON, up to and with the "[" of its records (no line end): the
  // records follow as in a sweep's JSON, then "\n]}\n".
  std::string jsonOpening() const;
  // A header read from the first line of a CSV part's sidecar or of a JSON part; none when the
  // line is no part's header.
  static std::optional<PartHeader> fromCsvSidecar(std::string_view line);
  static std::optional<PartHeader> fromJsonLine(std::string_view line);
};

PartHeader partHeader(const SweepPart& part, const SweepGrid& grid);

// The file beside a part's CSV that holds its header: "p3.csv.part.json" of "p3.csv".
inline constexpr std::string_view kCsvSidecarSuffix = ".part.json";
std::string csvSidecarPath(const std::string& csvPath);

// The grid a header names made again, checked against its fingerprint; a message otherwise.
std::variant<SweepGrid, std::string> gridOfHeader(const PartHeader& header);

// The varied values of a part's record, in the order of the grid's axes: the first fields of
// a CSV record, the members of their names in a JSON record (one line); none where a value
// cannot be read.
std::optional<std::vector<double>> recordVariedValues(std::string_view record, bool json,
                                                      const SweepGrid& grid);
// Why a record does not belong at a point of the grid (another varied value), if it does not.
std::optional<std::string> recordPointMismatch(std::string_view record, bool json,
                                               const SweepGrid& grid, std::size_t point);

}  // namespace crtbeam::sweep
