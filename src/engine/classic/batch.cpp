#include "engine/classic/batch.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/work_pool.hpp"

namespace crtbeam::classic {

namespace {

// Inputs compared and hashed by their bits: equal bits give equal calculations (0 and -0,
// which compare equal as numbers, are kept apart).
struct InputsKey {
  std::array<std::uint32_t, formulas::kInputParameterNames.size()> bits{};
  bool operator==(const InputsKey&) const = default;
};

InputsKey keyOf(const formulas::InputParameters& inputs) {
  InputsKey key;
  for (std::size_t k = 0; k < formulas::kInputParameterNames.size(); ++k) {
    key.bits[k] = std::bit_cast<std::uint32_t>(inputs.*(formulas::kInputParameterNames[k].field));
  }
  return key;
}

struct InputsKeyHash {
  std::size_t operator()(const InputsKey& key) const {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over the words
    for (const std::uint32_t word : key.bits) {
      hash = (hash ^ word) * 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
  }
};

// The points of one set of inputs, with the calculation after its first pass, computed by the
// first thread that needs it and dropped when the group's last unit is done.
struct Group {
  std::vector<std::size_t> points;  // ascending
  // Guards the first pass; not a std::once_flag, since an allocation that fails inside
  // std::call_once cannot be unwound through the C library's pthread_once and aborts.
  std::mutex firstPassMutex;
  bool firstPassDone = false;
  std::unique_ptr<const Calculation> afterFirstPass;
  std::unique_ptr<const PointResult> failedFirst;  // when the gun or the first pass failed
  std::atomic<std::size_t> unitsLeft{0};
};

// A run of consecutive points of one group, computed by one thread.
struct Unit {
  std::size_t group;
  std::size_t begin, end;  // into Group::points
};

// The points' groups, in the order of their first point, each with its points in ascending
// order, found on the threads: each piece of consecutive points (made first into made, the
// points' own memory, when make is given) is grouped on its own, then the pieces' groups are
// joined in the order of the pieces.
std::vector<Group> groupPoints(std::span<const PointInputs> points, int jobs,
                               const PointMaker& make, PointInputs* made) {
  const std::size_t count = points.size();
  const std::size_t pieceSize = std::clamp<std::size_t>(
      count / (static_cast<std::size_t>(jobs) * 2), 512, 4096);
  const std::size_t pieces = (count + pieceSize - 1) / pieceSize;
  struct PieceGroup {
    std::size_t first;  // its first point
    std::size_t size;   // its points in the piece
    std::size_t group = 0, offset = 0;  // the whole's group, and where the piece's points go
  };
  std::vector<std::vector<PieceGroup>> pieceGroups(pieces);
  std::vector<std::uint32_t> groupInPiece(count);  // each point's group among its piece's
  platform::runUnits(pieces, jobs, [&](std::size_t piece) {
    const std::size_t begin = piece * pieceSize, end = std::min(count, begin + pieceSize);
    if (make) {
      for (std::size_t k = begin; k < end; ++k) new (&made[k]) PointInputs(make(k));
    }
    std::unordered_map<InputsKey, std::uint32_t, InputsKeyHash> byInputs;
    std::vector<PieceGroup>& found = pieceGroups[piece];
    for (std::size_t k = begin; k < end; ++k) {
      const auto [where, added] =
          byInputs.try_emplace(keyOf(points[k].inputs), static_cast<std::uint32_t>(found.size()));
      if (added) found.push_back({k, 0});
      ++found[where->second].size;
      groupInPiece[k] = where->second;
    }
    return end - begin;
  });
  std::vector<std::size_t> sizes;
  {
    std::unordered_map<InputsKey, std::size_t, InputsKeyHash> byInputs;
    for (std::vector<PieceGroup>& found : pieceGroups) {
      for (PieceGroup& group : found) {
        const auto [where, added] =
            byInputs.try_emplace(keyOf(points[group.first].inputs), sizes.size());
        if (added) sizes.push_back(0);
        group.group = where->second;
        group.offset = sizes[group.group];
        sizes[group.group] += group.size;
      }
    }
  }
  std::vector<Group> groups(sizes.size());
  for (std::size_t g = 0; g < groups.size(); ++g) groups[g].points.resize(sizes[g]);
  for (std::size_t k = 0; k < count; ++k) {
    PieceGroup& group = pieceGroups[k / pieceSize][groupInPiece[k]];
    groups[group.group].points[group.offset++] = k;
  }
  return groups;
}

void computeFirstPass(Group& group, const formulas::InputParameters& inputs, float lens) {
  Calculation calculation(inputs);
  Outcome outcome = calculation.computeGun();
  if (outcome.ok()) outcome = calculation.runFirstPass();
  if (outcome.ok()) {
    group.afterFirstPass = std::make_unique<const Calculation>(calculation);
  } else {
    // Such a result does not depend on the lens: the single calculation, once for the group.
    group.failedFirst = std::make_unique<const PointResult>(computePoint(inputs, lens));
  }
}

void computeUnit(const Unit& unit, Group& group, std::span<const PointInputs> points,
                 const PointSink& deliver) {
  const PointInputs& first = points[group.points[unit.begin]];
  {
    const std::lock_guard lock(group.firstPassMutex);
    if (!group.firstPassDone) {
      computeFirstPass(group, first.inputs, first.lens);
      group.firstPassDone = true;
    }
  }
  const std::span<const std::size_t> unitPoints(group.points.data() + unit.begin,
                                                unit.end - unit.begin);
  if (group.failedFirst) {
    deliver(unitPoints, *group.failedFirst);
    return;
  }
  // The second pass starts from what placing the lens left: its row and the Z after it.
  // Neighbouring positions of a sweep often match the same row; they share one second pass,
  // and its result is handed over once for all of them.
  struct Placed {
    std::int32_t lensRow;
    std::uint32_t lowerBoundBits;
  };
  std::optional<Placed> previous;
  PointResult placedResult;            // the result of previous
  std::vector<std::size_t> sharing;    // the points that share it
  const auto handOver = [&] {
    if (!sharing.empty()) deliver(sharing, placedResult);
    sharing.clear();
  };
  const Calculation& afterFirstPass = *group.afterFirstPass;
  for (const std::size_t point : unitPoints) {
    const float lens = points[point].lens;
    Calculation placed = afterFirstPass;
    if (!placed.placeLens(lens)) {
      deliver(std::span(&point, 1), computePointAfterFirstPass(afterFirstPass, lens));
      continue;
    }
    const Placed here{placed.state().results.lensRow,
                      std::bit_cast<std::uint32_t>(placed.state().control.lowerBound)};
    if (!previous || previous->lensRow != here.lensRow ||
        previous->lowerBoundBits != here.lowerBoundBits) {
      handOver();
      previous = here;
      placedResult = computePointAfterFirstPass(afterFirstPass, lens);
    }
    sharing.push_back(point);
  }
  handOver();
}

}  // namespace

std::vector<PointResult> computePoints(std::span<const PointInputs> points, int jobs,
                                       const std::function<void(std::size_t done)>& progress) {
  std::vector<PointResult> results(points.size());
  computePoints(
      points, jobs,
      [&](std::span<const std::size_t> shared, const PointResult& result) {
        for (const std::size_t point : shared) results[point] = result;
      },
      progress);
  return results;
}

namespace {

// The points computed, made first by make into made (the memory of points) on the threads
// when it is given.
void computeMadePoints(std::span<const PointInputs> points, PointInputs* made,
                       const PointMaker& make, int jobs, const PointSink& deliver,
                       const std::function<void(std::size_t done)>& progress) {
  if (points.empty()) {
    if (progress) progress(0);
    return;
  }
  if (jobs <= 0) jobs = platform::availableProcessors();

  // Groups in the order of their first point.
  std::vector<Group> groups = groupPoints(points, jobs, make, made);
  const std::size_t groupCount = groups.size();

  // Units by group: a group's points in runs of at most 256 neighbouring positions (so that
  // positions that place the lens at one row share its second pass), split further, evenly,
  // when there are too few units to keep every thread busy to the end; never smaller than 16
  // points, whatever the number of threads. Where several groups take turns in the points'
  // order (the columns of a grid), the points after the first of a group's last run wait for
  // that run before they can be written in order, so such groups are cut finer: less of the
  // output is left to write once the last run ends.
  constexpr std::size_t kLargestUnit = 256, kSmallestUnit = 16;
  const std::size_t wanted = static_cast<std::size_t>(jobs) * (groupCount > 1 ? 32 : 16);
  std::size_t largest = kLargestUnit;
  {
    std::size_t count = 0;
    for (const Group& group : groups) count += (group.points.size() + largest - 1) / largest;
    if (count < wanted) {
      largest = std::max(kSmallestUnit, (points.size() + wanted - 1) / wanted);
    }
  }
  // Each group's k-th run comes after every group's (k-1)-th, so that two threads seldom take
  // runs of one group at once (the second would wait for the first pass of the first).
  std::vector<std::size_t> runsWithPiece;  // how many groups have a k-th run
  for (std::size_t g = 0; g < groupCount; ++g) {
    const std::size_t pieces = (groups[g].points.size() + largest - 1) / largest;
    if (runsWithPiece.size() < pieces) runsWithPiece.resize(pieces, 0);
    for (std::size_t p = 0; p < pieces; ++p) ++runsWithPiece[p];
    groups[g].unitsLeft.store(pieces, std::memory_order_relaxed);
  }
  std::vector<std::size_t> nextOfPiece(runsWithPiece.size(), 0);
  for (std::size_t p = 1; p < runsWithPiece.size(); ++p) {
    nextOfPiece[p] = nextOfPiece[p - 1] + runsWithPiece[p - 1];
  }
  std::vector<Unit> units(nextOfPiece.empty() ? 0 : nextOfPiece.back() + runsWithPiece.back());
  for (std::size_t g = 0; g < groupCount; ++g) {
    const std::size_t size = groups[g].points.size();
    const std::size_t pieces = (size + largest - 1) / largest;
    for (std::size_t p = 0; p < pieces; ++p) {
      units[nextOfPiece[p]++] = {g, size * p / pieces, size * (p + 1) / pieces};
    }
  }

  platform::runUnits(
      units.size(), jobs,
      [&](std::size_t u) {
        const Unit& unit = units[u];
        Group& group = groups[unit.group];
        computeUnit(unit, group, points, deliver);
        if (group.unitsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
          group.afterFirstPass.reset();
        }
        return unit.end - unit.begin;
      },
      progress);
  if (progress) progress(points.size());
}

}  // namespace

void computePoints(std::span<const PointInputs> points, int jobs, const PointSink& deliver,
                   const std::function<void(std::size_t done)>& progress) {
  computeMadePoints(points, nullptr, {}, jobs, deliver, progress);
}

void computePoints(std::size_t count, const PointMaker& make, int jobs, const PointSink& deliver,
                   const std::function<void(std::size_t done)>& progress) {
  // Made on the threads, in memory that none touched before.
  static_assert(std::is_trivially_destructible_v<PointInputs>);
  std::allocator<PointInputs> allocator;
  const std::unique_ptr<PointInputs[], std::function<void(PointInputs*)>> points(
      allocator.allocate(count), [&](PointInputs* made) { allocator.deallocate(made, count); });
  computeMadePoints(std::span<const PointInputs>(points.get(), count), points.get(), make, jobs,
                    deliver, progress);
}

}  // namespace crtbeam::classic
