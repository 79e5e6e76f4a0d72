// The coarse grid over the bounds: its points computed in blocks on the threads and judged in
// grid order, and what they say (the best, the candidates for a local method, each line's best
// point and the sign changes of a single target along the one continuous variable).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "optimize/search.hpp"

namespace crtbeam::optimize::stages {

// What the grid's points say, judged one at a time in grid order: the best, the candidates
// for a local method, and along the one continuous variable (when there is one) each line's
// best point with its neighbours, the run of points of its worth and the sign changes of a
// single target.
class GridScan {
 public:
  struct Run {
    std::optional<Evaluation> before, first, last, after;
  };
  struct Bracket {
    Evaluation low, high;  // neighbours whose target misfits have opposite signs
    double nearest = 0;    // the smaller |misfit| of the two
  };
  struct Line {
    std::optional<Evaluation> previous;
    std::optional<Evaluation> best, beforeBest, afterBest;
    bool awaitingAfter = false;
    Run run, bestRun;  // the run under way, and the one that holds the best point
    bool bestRunOpen = false;
    std::vector<Bracket> brackets;
  };

  GridScan(const DesignProblem& problem, const std::vector<int>& shape,
           std::optional<std::size_t> continuous, OptimizationResult& result)
      : problem_(problem), shape_(shape), continuous_(continuous), result_(result) {
    result_.everMet.assign(problem.constraints.size(), false);
  }

  void add(const Evaluation& e) {
    if (!best || better(e, *best)) best = e;
    keepCandidate(e);
    tally(e);
    if (continuous_) extendLine(problem_, lines[lineOf(e.gridIndex)], e);
  }

  // The next point of a line, in order along it.
  static void extendLine(const DesignProblem& problem, Line& line, const Evaluation& e) {
    const bool continues = line.previous && sameWorth(*line.previous, e);
    if (line.awaitingAfter) {
      line.afterBest = e;
      line.awaitingAfter = false;
    }
    if (!continues) {
      if (line.bestRunOpen) {
        line.bestRun.after = e;
        line.bestRunOpen = false;
      }
      line.run = Run{line.previous, e, e, std::nullopt};
    } else {
      line.run.last = e;
      if (line.bestRunOpen) line.bestRun.last = e;
    }
    if (!line.best || better(e, *line.best)) {
      line.best = e;
      line.beforeBest = line.previous;
      line.afterBest.reset();
      line.awaitingAfter = true;
      line.bestRun = line.run;
      line.bestRunOpen = true;
    }
    if (const auto target = singleTarget(problem);
        target && line.previous && line.previous->computed && e.computed) {
      const double a = misfitOf(stateOf(problem, problem.constraints[*target], *line.previous));
      const double b = misfitOf(stateOf(problem, problem.constraints[*target], e));
      if ((a < 0 && b > 0) || (a > 0 && b < 0)) {
        Bracket bracket{*line.previous, e, std::min(std::fabs(a), std::fabs(b))};
        const auto at = std::find_if(line.brackets.begin(), line.brackets.end(),
                                     [&](const Bracket& b) { return bracket.nearest < b.nearest; });
        line.brackets.insert(at, std::move(bracket));
        if (line.brackets.size() > kBrackets) line.brackets.pop_back();
      }
    }
    line.previous = e;
  }


  std::optional<Evaluation> best;
  std::vector<Evaluation> candidates;  // the best few, best first
  std::map<std::size_t, Line> lines;   // by the indices of the other variables
  std::map<std::pair<std::string, std::string>, FailureReason> failures;

  std::size_t lineOf(std::size_t flat) const {
    std::vector<std::size_t> index = gridIndices(flat, shape_);
    index[*continuous_] = 0;
    std::size_t key = 0;
    for (std::size_t k = 0; k < index.size(); ++k) {
      key = key * static_cast<std::size_t>(shape_[k]) + index[k];
    }
    return key;
  }

 private:
  void keepCandidate(const Evaluation& e) {
    if (!e.computed) return;
    const auto at = std::find_if(candidates.begin(), candidates.end(),
                                 [&](const Evaluation& c) { return better(e, c); });
    if (at == candidates.end() && candidates.size() >= kCandidates) return;
    candidates.insert(at, e);
    if (candidates.size() > kCandidates) candidates.pop_back();
  }

  void tally(const Evaluation& e) {
    if (!e.computed) {
      auto names = failureNames(problem_.model(), e.result);
      FailureReason& reason = failures[names];
      if (reason.count++ == 0) {
        reason.what = names.first;
        reason.whats = names.second;
        reason.values = e.values;
      }
      return;
    }
    for (std::size_t c = 0; c < problem_.constraints.size(); ++c) {
      if (!result_.everMet[c]) {
        result_.everMet[c] = stateOf(problem_, problem_.constraints[c], e).met;
      }
    }
  }

  const DesignProblem& problem_;
  const std::vector<int>& shape_;
  std::optional<std::size_t> continuous_;
  OptimizationResult& result_;
};

// One pass over a grid: its points computed in blocks on the threads, judged, handed to the
// sink and scanned; every point kept when the grid is small, else only what the scan keeps.
void computeGrid(Search& search, const std::vector<int>& shape, GridScan& scan,
                 OptimizationResult& result, const GridSink& sink);

}  // namespace crtbeam::optimize::stages
