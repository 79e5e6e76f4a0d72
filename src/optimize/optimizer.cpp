#include "optimize/optimizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <span>

#include "optimize/nlopt_library.hpp"
#include "optimize/scalar_search.hpp"

namespace crtbeam::optimize {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Grids of at most this many points are kept whole; a larger one (a count given for it) is
// computed and judged a block at a time, and only what the later stages need is kept.
constexpr std::size_t kKeptGrid = 4096;
constexpr std::size_t kGridBlock = 4096;
// The default grid along one parameter: from 5 points, halving its cells up to 65.
constexpr int kFirstPoints = 5;
constexpr int kLastPoints = 65;
// In the unit of the bounds' span: where a one-parameter search ends, the step beside a bound,
// how near the edges of a plateau are found.
constexpr double kResolution = 1e-5;
constexpr double kBoundStep = 1e-4;
constexpr double kEdgeResolution = 1e-3;
// Values that differ by less than this, relative, are the same: the objective is flat.
constexpr double kFlat = 1e-6;
// The least stretch of the bounds that the designs of a flat objective span to be reported.
constexpr double kPlateauExtent = 1e-2;
// The most calculations of one stage along one parameter.
constexpr int kStageCalls = 200;
// Sign-change brackets of a single target kept from the grid, the nearest first.
constexpr std::size_t kBrackets = 3;
// Candidates kept from a grid for the local method's start.
constexpr std::size_t kCandidates = 16;

// A design whose figures can be judged: the model calls it a design (for the classic model:
// completed, both passes converged, a waist found behind the lens), every figure is a number
// where it applies, and the figures the problem asks for apply.
bool computedDesign(const DesignProblem& problem, const engine::Evaluation& result) {
  if (result.verdict != engine::Verdict::Design) return false;
  for (const Figure& figure : numberFigures(problem.model())) {
    const std::optional<double> value = figureValue(result, figure);
    if (value && !std::isfinite(*value)) return false;
  }
  if (problem.objective && !figureValue(result, problem.objective->figure)) return false;
  for (const Constraint& constraint : problem.constraints) {
    if (!figureValue(result, constraint.figure)) return false;
  }
  return true;
}

ConstraintState stateOf(const DesignProblem& problem, const Constraint& constraint,
                        const Evaluation& evaluation) {
  return judgeConstraint(constraint, designOf(problem, evaluation), evaluation.result,
                         problem.tolerance, problem.toleranceAbs);
}

// How far a target's figure lies from its reference, in allowed distances (within 1: met).
double misfitOf(const ConstraintState& state) {
  const double difference = state.figure - state.reference;
  return state.allowed > 0 ? difference / state.allowed : difference == 0 ? 0 : kInfinity;
}

void judge(const DesignProblem& problem, Evaluation& evaluation) {
  evaluation.computed = computedDesign(problem, evaluation.result);
  evaluation.feasible = false;
  if (!evaluation.computed) {
    evaluation.violation = kInfinity;
    evaluation.score = kInfinity;
    return;
  }
  double violation = 0;
  double misfit = 0;
  bool all = true;
  for (const Constraint& constraint : problem.constraints) {
    const ConstraintState state = stateOf(problem, constraint, evaluation);
    all = all && state.met;
    if (constraint.relation == Relation::Equal) {
      const double m = misfitOf(state);
      misfit += m * m;
      const double s = std::fabs(state.reference) > 0 ? std::fabs(state.reference) : 1;
      violation += std::max(0.0, std::fabs(state.figure - state.reference) - state.allowed) / s;
    } else if (!state.met) {
      violation += std::max(state.excess, std::numeric_limits<double>::min());
    }
  }
  evaluation.feasible = all;
  evaluation.violation = all ? 0 : violation;
  if (problem.objective) {
    const double value = *figureValue(evaluation.result, problem.objective->figure);
    evaluation.score = problem.objective->sense == Sense::Minimize ? value : -value;
  } else {
    evaluation.score = misfit;
  }
}

bool isDiscrete(const Variable& variable) { return !variable.parameter.keys.empty(); }

int rank(const Evaluation& e) { return e.feasible ? 0 : e.computed ? 1 : 2; }

// Whether evaluation a (at index ia) is a better design than b (at ib): feasible before
// infeasible, then the score, or for infeasible designs the violation; ties by order.
bool better(const Evaluation& a, std::size_t ia, const Evaluation& b, std::size_t ib) {
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  if (rank(a) == 0 && a.score != b.score) return a.score < b.score;
  if (rank(a) == 1 && a.violation != b.violation) return a.violation < b.violation;
  return ia < ib;
}
bool better(const Evaluation& a, const Evaluation& b) {
  return better(a, a.gridIndex, b, b.gridIndex);
}

// Two computed designs of the same worth: the objective (or the violation) is flat between
// them, to a few steps of a float (a float figure on a plateau may move by its last bit).
bool sameWorth(const Evaluation& a, const Evaluation& b) {
  if (!a.computed || !b.computed || rank(a) != rank(b)) return false;
  const double x = rank(a) == 0 ? a.score : a.violation;
  const double y = rank(b) == 0 ? b.score : b.violation;
  return x == y || std::fabs(x - y) <= kFlat * std::max(std::fabs(x), std::fabs(y));
}

// The one target of a problem (beside any objective and requirements); none when it has none
// or several.
std::optional<std::size_t> onlyTarget(const DesignProblem& problem) {
  std::optional<std::size_t> target;
  for (std::size_t c = 0; c < problem.constraints.size(); ++c) {
    if (problem.constraints[c].relation != Relation::Equal) continue;
    if (target) return std::nullopt;
    target = c;
  }
  return target;
}

// The single target of a problem that has nothing else to aim at; none otherwise.
std::optional<std::size_t> singleTarget(const DesignProblem& problem) {
  if (problem.objective || problem.constraints.size() != 1) return std::nullopt;
  if (problem.constraints[0].relation != Relation::Equal) return std::nullopt;
  return 0;
}

std::vector<std::size_t> gridIndices(std::size_t flat, const std::vector<int>& shape) {
  std::vector<std::size_t> index(shape.size());
  for (std::size_t k = shape.size(); k-- > 0;) {
    index[k] = flat % static_cast<std::size_t>(shape[k]);
    flat /= static_cast<std::size_t>(shape[k]);
  }
  return index;
}

// The value at index i of a grid with points along the variable: its keys within the bounds,
// or points evenly spaced from one bound to the other.
double axisValue(const Variable& variable, int points, std::size_t i,
                 const std::vector<double>& keys) {
  if (isDiscrete(variable)) return keys[i];
  const double t = points > 1 ? static_cast<double>(i) / (points - 1) : 0;
  return variable.parameter.round(variable.from + (variable.to - variable.from) * t);
}

std::vector<double> axisValues(const Variable& variable, int points) {
  const std::vector<double> keys = keysWithin(variable);
  std::vector<double> values;
  for (int i = 0; i < points; ++i) values.push_back(axisValue(variable, points, i, keys));
  return values;
}

double unitOf(const Variable& variable, double value) {
  const double span = variable.to - variable.from;
  return span > 0 ? (value - variable.from) / span : 0;
}
double valueAt(const Variable& variable, double u) {
  return variable.parameter.round(variable.from +
                                  (variable.to - variable.from) * std::clamp(u, 0.0, 1.0));
}

std::pair<std::string, std::string> failureNames(const engine::Model& model,
                                                 const engine::Evaluation& result) {
  if (!result.outcome.ok()) return engine::failureNames(result.outcome);
  const std::string text(model.verdictText(result.verdict));
  if (!text.empty()) return {text, text};
  return {"a figure that is no number", "figures that are no number"};
}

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

// The search: every design computed once, each stage's calculations counted.
class Search {
 public:
  Search(const DesignProblem& problem, OptimizationResult& result)
      : problem_(problem), result_(result) {}

  const DesignProblem& problem() const { return problem_; }

  // The index of a kept evaluation, added when it is not known yet.
  std::size_t keep(const Evaluation& evaluation) {
    const auto [found, added] = known_.emplace(evaluation.values, result_.evaluations.size());
    if (added) result_.evaluations.push_back(evaluation);
    return found->second;
  }

  // The evaluation of values: known, or computed now for the stage run.
  const Evaluation& at(const std::vector<double>& values, std::size_t run) {
    if (const auto found = known_.find(values); found != known_.end()) {
      return result_.evaluations[found->second];
    }
    if (problem_.stopped()) throw Stopped{};
    Evaluation evaluation;
    evaluation.values = values;
    evaluation.run = static_cast<int>(run);
    const Design design = designOf(problem_, evaluation);
    evaluation.result = design.model().evaluate(design);
    judge(problem_, evaluation);
    result_.refinements[run].evaluations.push_back(result_.evaluations.size());
    known_.emplace(values, result_.evaluations.size());
    result_.evaluations.push_back(std::move(evaluation));
    return result_.evaluations.back();
  }

  bool isKnown(const std::vector<double>& values) const { return known_.count(values) > 0; }
  const Evaluation& evaluation(std::size_t index) const { return result_.evaluations[index]; }
  const Evaluation& known(const std::vector<double>& values) const {
    return result_.evaluations[known_.at(values)];
  }

  std::size_t beginRun(std::string method, const Evaluation& start) {
    RefinementRun run;
    run.start = keep(start);
    run.method = std::move(method);
    result_.refinements.push_back(std::move(run));
    return result_.refinements.size() - 1;
  }
  RefinementRun& runAt(std::size_t run) { return result_.refinements[run]; }

 private:
  const DesignProblem& problem_;
  OptimizationResult& result_;
  std::map<std::vector<double>, std::size_t> known_;
};

// One pass over a grid: its points computed in blocks on the threads, judged, handed to the
// sink and scanned; every point kept when the grid is small, else only what the scan keeps.
void computeGrid(Search& search, const std::vector<int>& shape, GridScan& scan,
                 OptimizationResult& result, const GridSink& sink) {
  const DesignProblem& problem = search.problem();
  const std::size_t n = problem.variables.size();
  // (each value worked out where it is wanted: an axis of a million points is not kept)
  std::vector<std::vector<double>> keys(n);
  for (std::size_t k = 0; k < n; ++k) keys[k] = keysWithin(problem.variables[k]);
  std::size_t count = 1;
  for (const int p : shape) count *= static_cast<std::size_t>(p);
  const bool keepAll = count <= kKeptGrid;
  const int jobs = std::max(1, problem.jobs);
  // In slices of about 50 ms, so that a stop is seen between them, and of at most a block
  // (the evaluations do not depend on how the grid is sliced).
  std::size_t slice = 4 * static_cast<std::size_t>(jobs);
  for (std::size_t begin = 0, end = 0; begin < count; begin = end) {
    if (problem.stopped()) throw Stopped{};
    end = std::min(count, begin + slice);
    const auto sliceStart = std::chrono::steady_clock::now();
    std::vector<Evaluation> block(end - begin);
    std::vector<Design> designs;
    std::vector<std::size_t> fresh;
    for (std::size_t flat = begin; flat < end; ++flat) {
      Evaluation& evaluation = block[flat - begin];
      const std::vector<std::size_t> index = gridIndices(flat, shape);
      evaluation.values.resize(n);
      for (std::size_t k = 0; k < n; ++k) {
        evaluation.values[k] = axisValue(problem.variables[k], shape[k], index[k], keys[k]);
      }
      evaluation.gridIndex = flat;
      if (search.isKnown(evaluation.values)) {
        evaluation = search.known(evaluation.values);  // from a coarser pass
        evaluation.gridIndex = flat;
      } else {
        designs.push_back(designOf(problem, evaluation));
        fresh.push_back(flat - begin);
      }
    }
    std::vector<engine::Evaluation> computed = engine::evaluateAll(designs, jobs);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      Evaluation& evaluation = block[fresh[i]];
      evaluation.result = std::move(computed[i]);
      judge(problem, evaluation);
    }
    result.gridCount += fresh.size();
    for (const Evaluation& evaluation : block) {
      scan.add(evaluation);
      if (keepAll) result.evaluations[search.keep(evaluation)].gridIndex = evaluation.gridIndex;
    }
    if (sink) sink(block);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sliceStart).count();
    const double scale = took > 0 ? 0.05 / took : 4;
    slice = std::clamp<std::size_t>(
        static_cast<std::size_t>(static_cast<double>(end - begin) * std::min(4.0, scale)), 1,
        kGridBlock);
  }
}

// The worth of a design as one number for the local methods: the objective scaled near 1 for
// feasible designs (or the squared misfit of the targets), above every one of them the
// violation of an infeasible design, and above that a design that could not be computed.
struct Merit {
  bool targetsOnly = false;  // no objective: the misfit of the targets, feasible or not
  double scale = 1;
  double penalty = 1;
  double operator()(const Evaluation& e) const {
    if (!e.computed) return penalty + 2e6;
    if (targetsOnly) return e.score;
    if (e.feasible) return e.score / scale;
    return penalty + std::min(e.violation, 1e6);
  }
};

// The scale and penalty from designs computed so far: the scale of the best of them, the
// penalty above the objective of every one (feasible or not: a feasible design found later
// must still rank below the infeasible ones).
Merit meritFrom(const DesignProblem& problem, const std::vector<Evaluation>& designs) {
  Merit merit;
  merit.targetsOnly = !problem.objective;
  const Evaluation* best = nullptr;
  for (const Evaluation& e : designs) {
    if (e.computed && (!best || better(e, *best))) best = &e;
  }
  if (!best) return merit;
  const double size = std::fabs(best->score);
  merit.scale = size > 0 && std::isfinite(size) ? size : 1;
  double low = kInfinity, high = -kInfinity;
  for (const Evaluation& e : designs) {
    if (!e.computed) continue;
    low = std::min(low, e.score / merit.scale);
    high = std::max(high, e.score / merit.scale);
  }
  merit.penalty = high + (high - low) + 1;
  return merit;
}

// ---- Along one variable --------------------------------------------------------------------

// The design that stands for the position u (0 to 1 across the bounds) of one variable: the
// design there or, with a target solved along another variable, the design at its root.
using PointAt = std::function<Evaluation(double u, std::size_t run)>;

// The stages along one variable.
class LineStages {
 public:
  LineStages(Search& search, std::size_t variable, PointAt point, Merit merit)
      : search_(search),
        variable_(search.problem().variables[variable]),
        k_(variable),
        point_(std::move(point)),
        merit_(merit) {}

  double unit(const Evaluation& e) const { return unitOf(variable_, e.values[k_]); }

  // Brent's method over [a, b] from start.
  void minimum(double a, double b, const Evaluation& start) {
    const std::size_t run = search_.beginRun("Brent", start);
    brentMinimum([&](double u) { return merit_(point_(u, run)); }, a, b,
                 {unit(start), merit_(start)}, kResolution, kStageCalls);
  }

  // A best point on a bound: a step inside tells whether the minimum lies at the bound, or
  // Brent's method looks between the bound and the neighbour.
  void atBound(const Evaluation& best, const Evaluation& neighbour) {
    const double bound = unit(best);
    const double inside = bound < unit(neighbour) ? bound + kBoundStep : bound - kBoundStep;
    const std::size_t run = search_.beginRun("bound", best);
    const Evaluation stepped = point_(inside, run);
    if (merit_(stepped) >= merit_(best)) return;
    minimum(std::min(bound, unit(neighbour)), std::max(bound, unit(neighbour)), stepped);
  }

  // The edges of the plateau of level's worth, outwards from its lowest and highest points
  // known (first, last): between each and a point off the plateau (before, after; when there
  // is none, steps of a cell outwards find one or the bound) by bisection to the edge
  // resolution. A point better than the plateau found on the way ends the search with Brent's
  // method around it.
  void plateau(const Evaluation& level, const Evaluation& first, const Evaluation& last,
               std::optional<Evaluation> before, std::optional<Evaluation> after, double cell) {
    const std::size_t stage = search_.beginRun("plateau", level);
    auto better = [&](const Evaluation& e) { return e.computed && merit_(e) < merit_(level); };
    auto aroundBetter = [&](const Evaluation& e, double from, double to) {
      minimum(std::max(0.0, std::min(from, to)), std::min(1.0, std::max(from, to)), e);
      return false;
    };
    auto side = [&](Evaluation on, std::optional<Evaluation> off, double direction) {
      while (!off) {
        const double u = unit(on);
        const double probe = std::clamp(u + direction * cell, 0.0, 1.0);
        if (probe == u) return true;  // the plateau reaches the bound
        Evaluation e = point_(probe, stage);
        if (sameWorth(e, level)) {
          on = std::move(e);
        } else if (better(e)) {
          return aroundBetter(e, u, probe + direction * cell);
        } else {
          off = std::move(e);
        }
      }
      double inside = unit(on), outside = unit(*off);
      while (std::fabs(inside - outside) > kEdgeResolution) {
        const double middle = 0.5 * (inside + outside);
        const Evaluation e = point_(middle, stage);
        if (sameWorth(e, level)) {
          inside = middle;
        } else if (better(e)) {
          return aroundBetter(e, inside, outside);
        } else {
          outside = middle;
        }
      }
      return true;
    };
    if (side(first, std::move(before), -1)) side(last, std::move(after), +1);
  }

  // What the points of a line along the variable call for: the edges of a plateau where the
  // best point's worth is shared by its neighbours, the step beside a bound for a best point on
  // one, Brent's method between the best point's neighbours otherwise.
  void refine(const GridScan::Line& line, double cell) {
    if (!line.best || !line.best->computed) return;
    const GridScan::Run& run = line.bestRun;
    if (run.first && run.last && run.first->gridIndex != run.last->gridIndex) {
      plateau(*line.best, *run.first, *run.last, run.before, run.after, cell);
    } else if (line.beforeBest && line.afterBest) {
      minimum(unit(*line.beforeBest), unit(*line.afterBest), *line.best);
    } else if (line.beforeBest || line.afterBest) {
      atBound(*line.best, line.beforeBest ? *line.beforeBest : *line.afterBest);
    }
  }

 private:
  Search& search_;
  const Variable& variable_;
  std::size_t k_;
  PointAt point_;
  Merit merit_;
};

// The design with the value at u of variable k, the others those of base.
Evaluation designAt(Search& search, const std::vector<double>& base, std::size_t k, double u,
                    std::size_t run) {
  std::vector<double> values = base;
  values[k] = valueAt(search.problem().variables[k], u);
  return search.at(values, run);
}

// The misfit of the problem's one target.
double targetMisfit(const DesignProblem& problem, const Evaluation& e) {
  return misfitOf(stateOf(problem, problem.constraints[*onlyTarget(problem)], e));
}

// The root of the single target along variable k between the ends of a bracket (misfits of
// opposite signs): TOMS 748, ending as soon as a design meets the target.
void rootBetween(Search& search, std::size_t k, const Evaluation& low, const Evaluation& high,
                 std::size_t run) {
  const DesignProblem& problem = search.problem();
  const Variable& variable = problem.variables[k];
  struct NotComputed {};
  const double a = unitOf(variable, low.values[k]), b = unitOf(variable, high.values[k]);
  auto g = [&](double u) {
    // a design that cannot be computed (a lens position no stored row takes, say) stands in
    // for its neighbourhood by the nearest one that can, a few small steps on either side
    const double step = kEdgeResolution * std::fabs(b - a);
    for (const double nudge : {0.0, 1.0, -1.0, 2.0, -2.0, 4.0, -4.0}) {
      const double at = u + nudge * step;
      if (at <= std::min(a, b) || at >= std::max(a, b)) continue;
      const Evaluation e = designAt(search, low.values, k, at, run);
      if (!e.computed) continue;
      const double misfit = targetMisfit(problem, e);
      return std::fabs(misfit) <= 1 ? 0.0 : misfit;
    }
    throw NotComputed{};
  };
  try {
    bracketedRoot(g, {a, targetMisfit(problem, low)}, {b, targetMisfit(problem, high)},
                  kResolution, kStageCalls);
  } catch (const NotComputed&) {
    search.runAt(run).failure = "a design within the bracket of " +
                                problem.constraints[*onlyTarget(problem)].text() +
                                " could not be computed";
  }
}

// A target solved along variable t for each position of another variable: from the last root,
// a step by the target's slope (and doubling steps) finds a sign change, then TOMS 748 the
// root. The design that meets the target, or the nearest tried.
class TargetAlong {
 public:
  TargetAlong(Search& search, std::size_t t, std::size_t outer, const GridScan::Bracket& bracket)
      : search_(search), t_(t), outer_(outer), base_(bracket.low.values) {
    const DesignProblem& problem = search.problem();
    const Variable& variable = problem.variables[t];
    const double ua = unitOf(variable, bracket.low.values[t]);
    const double ub = unitOf(variable, bracket.high.values[t]);
    const double ga = targetMisfit(problem, bracket.low), gb = targetMisfit(problem, bracket.high);
    slope_ = (gb - ga) / (ub - ua);
    root_ = ua - ga / slope_;
  }

  Evaluation operator()(double u, std::size_t run) {
    const DesignProblem& problem = search_.problem();
    std::vector<double> base = base_;
    base[outer_] = valueAt(problem.variables[outer_], u);
    Evaluation e = designAt(search_, base, t_, root_, run);
    if (!e.computed || e.feasible || onTarget(e)) return keep(e);
    double at = root_, g = targetMisfit(problem, e);
    Evaluation nearest = e;
    double step = -1.25 * g / slope_;
    for (int probes = 0; probes < 12; ++probes) {
      const double next = std::clamp(at + step, 0.0, 1.0);
      if (next == at) break;  // the bound: no root this side
      Evaluation f = designAt(search_, base, t_, next, run);
      if (!f.computed) break;
      const double h = targetMisfit(problem, f);
      if (std::fabs(h) < std::fabs(targetMisfit(problem, nearest))) nearest = f;
      if (onTarget(f)) return keep(f);
      if ((g < 0) != (h < 0)) {
        const bool rising = next > at;
        rootBetween(search_, t_, rising ? e : f, rising ? f : e, run);
        return keep(nearestOnLine(base, run, nearest));
      }
      at = next, g = h, e = std::move(f);
      step *= 2;
    }
    return nearest;
  }

 private:
  bool onTarget(const Evaluation& e) const {
    return std::fabs(targetMisfit(search_.problem(), e)) <= 1;
  }
  // The design of the run's evaluations on this line that comes nearest the target.
  Evaluation nearestOnLine(const std::vector<double>& base, std::size_t run, Evaluation nearest) {
    const DesignProblem& problem = search_.problem();
    for (const std::size_t i : search_.runAt(run).evaluations) {
      const Evaluation& e = search_.evaluation(i);
      if (!e.computed || e.values[outer_] != base[outer_]) continue;
      if (std::fabs(targetMisfit(problem, e)) < std::fabs(targetMisfit(problem, nearest))) {
        nearest = e;
      }
    }
    return nearest;
  }
  // The root found becomes the next line's first guess.
  Evaluation keep(Evaluation e) {
    if (e.computed) root_ = unitOf(search_.problem().variables[t_], e.values[t_]);
    return e;
  }

  Search& search_;
  std::size_t t_, outer_;
  std::vector<double> base_;
  double slope_ = 1, root_ = 0.5;
};

// Along the grid's line through best in variable k (a small grid, kept whole): the sign change
// of the single target nearest best, or none.
std::optional<GridScan::Bracket> bracketAlong(const Search& search, const Evaluation& best,
                                              std::size_t k, const std::vector<int>& shape) {
  const DesignProblem& problem = search.problem();
  const std::vector<double> axis = axisValues(problem.variables[k], shape[k]);
  std::optional<GridScan::Bracket> found;
  std::optional<Evaluation> previous;
  for (const double value : axis) {
    std::vector<double> values = best.values;
    values[k] = value;
    if (!search.isKnown(values)) return std::nullopt;
    const Evaluation& e = search.known(values);
    if (previous && previous->computed && e.computed) {
      const double a = targetMisfit(problem, *previous), b = targetMisfit(problem, e);
      if ((a < 0) != (b < 0)) {
        const double distance = std::fabs(0.5 * (previous->values[k] + value) - best.values[k]);
        if (!found || distance < std::fabs(0.5 * (found->low.values[k] + found->high.values[k]) -
                                           best.values[k])) {
          found = GridScan::Bracket{*previous, e, std::min(std::fabs(a), std::fabs(b))};
        }
      }
    }
    previous = e;
  }
  return found;
}

// Of every line's sign changes of the single target, the one with the point nearest it.
const GridScan::Bracket* nearestBracket(const GridScan& scan) {
  const GridScan::Bracket* nearest = nullptr;
  for (const auto& [key, line] : scan.lines) {
    if (!line.brackets.empty() && (!nearest || line.brackets.front().nearest < nearest->nearest)) {
      nearest = &line.brackets.front();
    }
  }
  return nearest;
}

// The stages after the grid along its one continuous variable k: the root of a single target
// in the sign change nearest the target, else the refinement of the best point's line.
void refineOneVariable(Search& search, const GridScan& scan, std::size_t k, double cell) {
  const DesignProblem& problem = search.problem();
  const GridScan::Line& line = scan.lines.at(scan.lineOf(scan.best->gridIndex));
  if (!line.best || !line.best->computed) return;
  if (singleTarget(problem)) {
    if (line.best->feasible) return;  // the target is met
    if (const GridScan::Bracket* found = nearestBracket(scan)) {
      const GridScan::Bracket& bracket = *found;
      const bool lowNearer = std::fabs(targetMisfit(problem, bracket.low)) <=
                             std::fabs(targetMisfit(problem, bracket.high));
      const std::size_t run =
          search.beginRun("TOMS 748", lowNearer ? bracket.low : bracket.high);
      rootBetween(search, k, bracket.low, bracket.high, run);
      return;
    }
  }
  const std::vector<double> base = line.best->values;
  LineStages stages(
      search, k,
      [&search, base, k](double u, std::size_t run) { return designAt(search, base, k, u, run); },
      meritFrom(problem, scan.candidates));
  stages.refine(line, cell);
}

// Two continuous variables and a single target, on a grid kept whole: the target solved along
// the variable whose grid line through the best point changes its sign most steeply; with an
// objective, that root for each grid value of the other variable and then the stages along the
// other variable over the roots. False when no line holds a sign change.
bool refineAlongTheTarget(Search& search, const GridScan& scan,
                          const std::vector<std::size_t>& continuous,
                          const std::vector<int>& shape) {
  const DesignProblem& problem = search.problem();
  const Evaluation& best = *scan.best;
  std::optional<std::size_t> t;
  std::optional<GridScan::Bracket> bracket;
  double steepest = 0;
  for (const std::size_t k : continuous) {
    const auto found = bracketAlong(search, best, k, shape);
    if (!found) continue;
    const Variable& variable = problem.variables[k];
    const double slope = std::fabs(targetMisfit(problem, found->high) -
                                   targetMisfit(problem, found->low)) /
                         std::fabs(unitOf(variable, found->high.values[k]) -
                                   unitOf(variable, found->low.values[k]));
    if (slope > steepest) {
      steepest = slope;
      t = k;
      bracket = found;
    }
  }
  if (!t) return false;
  const bool lowNearer = std::fabs(targetMisfit(problem, bracket->low)) <=
                         std::fabs(targetMisfit(problem, bracket->high));
  const Evaluation& nearer = lowNearer ? bracket->low : bracket->high;
  if (!problem.objective) {
    rootBetween(search, *t, bracket->low, bracket->high, search.beginRun("TOMS 748", nearer));
    return true;
  }
  const std::size_t outer = continuous[0] == *t ? continuous[1] : continuous[0];
  TargetAlong along(search, *t, outer, *bracket);
  const std::size_t run = search.beginRun("TOMS 748", nearer);
  GridScan::Line line;
  std::vector<Evaluation> points;
  const std::vector<double> axis = axisValues(problem.variables[outer], shape[outer]);
  for (std::size_t i = 0; i < axis.size(); ++i) {
    Evaluation e = along(unitOf(problem.variables[outer], axis[i]), run);
    e.gridIndex = i;
    GridScan::extendLine(problem, line, e);
    points.push_back(std::move(e));
  }
  points.insert(points.end(), scan.candidates.begin(), scan.candidates.end());
  LineStages stages(
      search, outer, [&along](double u, std::size_t stage) { return along(u, stage); },
      meritFrom(problem, points));
  stages.refine(line, 1.0 / std::max(1, shape[outer] - 1));
  return true;
}

// ---- Several continuous variables: NLopt ---------------------------------------------------

// What the local method keeps at or below zero: each side of a target within half its
// tolerance (with an objective), each requirement.
struct Side {
  std::size_t constraint;
  double sign;    // +1: F - V <= margin, -1: V - F <= margin
  double margin;  // in allowed distances of a target; 0 for a requirement
};

class NloptRun {
 public:
  NloptRun(Search& search, const std::vector<std::size_t>& continuous, const Evaluation& start,
           Merit merit, std::vector<Side> sides, std::size_t stage)
      : search_(search),
        continuous_(continuous),
        start_(start.values),
        merit_(merit),
        sides_(std::move(sides)),
        stage_(stage) {}

  const Evaluation& at(const double* u) {
    std::vector<double> values = start_;
    for (std::size_t j = 0; j < continuous_.size(); ++j) {
      const Variable& variable = search_.problem().variables[continuous_[j]];
      values[continuous_[j]] = valueAt(variable, u[j]);
    }
    return search_.at(values, stage_);
  }
  double objective(const double* u) { return merit_(at(u)); }
  double side(const double* u, const Side& side) {
    const Evaluation& e = at(u);
    if (!e.computed) return 1;
    const DesignProblem& problem = search_.problem();
    const Constraint& constraint = problem.constraints[side.constraint];
    const ConstraintState state = stateOf(problem, constraint, e);
    if (constraint.relation == Relation::Equal) return side.sign * misfitOf(state) - side.margin;
    const double s = std::fabs(state.reference) > 0 ? std::fabs(state.reference) : 1;
    return side.sign * (state.figure - state.reference) / s - side.margin;
  }
  const std::vector<Side>& sides() const { return sides_; }
  const Merit& merit() const { return merit_; }

  std::exception_ptr failure;
  const NloptLibrary* nlopt = nullptr;
  nlopt_opt running = nullptr;
  void stop() {
    if (nlopt && running) nlopt->forceStop(running);
  }

 private:
  Search& search_;
  const std::vector<std::size_t>& continuous_;
  std::vector<double> start_;
  Merit merit_;
  std::vector<Side> sides_;
  std::size_t stage_;
};

// An exception (out of memory) must not cross NLopt's C code: it stops the run and is thrown
// again once NLopt has returned.
template <class Compute>
double guarded(NloptRun& run, Compute&& compute) {
  try {
    return compute();
  } catch (...) {
    run.failure = std::current_exception();
    run.stop();
    return run.merit().penalty + 2e6;
  }
}

double objectiveCallback(unsigned, const double* u, double*, void* data) {
  auto& run = *static_cast<NloptRun*>(data);
  return guarded(run, [&] { return run.objective(u); });
}

struct SideData {
  NloptRun* run;
  const Side* side;
};
double sideCallback(unsigned, const double* u, double*, void* data) {
  const auto* d = static_cast<const SideData*>(data);
  return guarded(*d->run, [&] { return d->run->side(u, *d->side); });
}

std::string nloptFailure(int code) {
  switch (code) {
    case NLOPT_INVALID_ARGS:
      return "NLopt refused its arguments (NLOPT_INVALID_ARGS)";
    case NLOPT_OUT_OF_MEMORY:
      return "NLopt ran out of memory (NLOPT_OUT_OF_MEMORY)";
    case NLOPT_ROUNDOFF_LIMITED:
      return "rounding errors stopped NLopt (NLOPT_ROUNDOFF_LIMITED)";
    default:
      return std::string("NLopt failed (") + nloptResultName(code) + ")";
  }
}

void refineWithNlopt(const NloptLibrary& nlopt, Search& search, const GridScan& scan,
                     const std::vector<std::size_t>& continuous, double cell) {
  const DesignProblem& problem = search.problem();
  const Evaluation& start = *scan.best;
  if (!start.computed) return;
  std::vector<Side> sides;
  for (std::size_t c = 0; c < problem.constraints.size(); ++c) {
    const Constraint& constraint = problem.constraints[c];
    if (constraint.relation == Relation::Equal) {
      // Without an objective the targets are what is minimised; with one each is kept within
      // half its tolerance, so that the approximate constraints of COBYLA still meet it.
      if (!problem.objective) continue;
      sides.push_back({c, +1, 0.5});
      sides.push_back({c, -1, 0.5});
    } else {
      sides.push_back({c, constraint.relation == Relation::AtMost ? 1.0 : -1.0, 0.0});
    }
  }
  const std::size_t n = continuous.size();
  // BOBYQA wants at least two variables and no constraints; COBYLA takes them.
  const bool bobyqa = sides.empty() && n >= 2;
  const std::size_t stage = search.beginRun(bobyqa ? "BOBYQA" : "COBYLA", start);
  NloptRun run(search, continuous, start, meritFrom(problem, scan.candidates), sides, stage);
  RefinementRun& record = search.runAt(stage);
  nlopt_opt opt =
      nlopt.create(bobyqa ? NLOPT_LN_BOBYQA : NLOPT_LN_COBYLA, static_cast<unsigned>(n));
  if (!opt) {
    record.code = NLOPT_OUT_OF_MEMORY;
    record.codeName = nloptResultName(record.code);
    record.failure = nloptFailure(record.code);
    return;
  }
  const std::vector<double> lower(n, 0.0), upper(n, 1.0);
  nlopt.setLowerBounds(opt, lower.data());
  nlopt.setUpperBounds(opt, upper.data());
  nlopt.setMinObjective(opt, objectiveCallback, &run);
  std::vector<SideData> data;
  data.reserve(run.sides().size());
  for (const Side& side : run.sides()) data.push_back({&run, &side});
  for (SideData& side : data) nlopt.addInequalityConstraint(opt, sideCallback, &side, 0.0);
  // A first step of half a grid cell (BOBYQA takes none beyond half the bounds); the search
  // ends when a step no longer changes the design by more than the resolution.
  nlopt.setInitialStep1(opt, std::min(0.5 * cell, 0.25));
  nlopt.setXtolAbs1(opt, kResolution);
  nlopt.setFtolRel(opt, 1e-8);
  nlopt.setMaxeval(opt, static_cast<int>(100 + 100 * n));
  std::vector<double> u(n);
  for (std::size_t j = 0; j < n; ++j) {
    u[j] = unitOf(problem.variables[continuous[j]], start.values[continuous[j]]);
  }
  double minimum = 0;
  run.nlopt = &nlopt;
  run.running = opt;
  const int code = nlopt.optimize(opt, u.data(), &minimum);
  run.running = nullptr;
  nlopt.destroy(opt);
  if (run.failure) std::rethrow_exception(run.failure);
  RefinementRun& done = search.runAt(stage);
  done.code = code;
  done.codeName = nloptResultName(code);
  if (code < 0 && code != NLOPT_FORCED_STOP) done.failure = nloptFailure(code);
}

// The flat objective around the answer: the computed designs of its worth, when they differ.
std::optional<Plateau> plateauOf(const DesignProblem& problem, const OptimizationResult& result) {
  if (!result.best || !result.feasible || !problem.objective) return std::nullopt;
  const Evaluation& best = result.evaluations[*result.best];
  Plateau plateau;
  plateau.value = *figureValue(best.result, problem.objective->figure);
  std::vector<double> low = best.values, high = best.values;
  for (const Evaluation& e : result.evaluations) {
    if (!sameWorth(e, best)) continue;
    ++plateau.designs;
    for (std::size_t k = 0; k < low.size(); ++k) {
      low[k] = std::min(low[k], e.values[k]);
      high[k] = std::max(high[k], e.values[k]);
    }
  }
  // a stretch of the bounds, not the few float steps around a smooth optimum
  for (std::size_t k = 0; k < low.size(); ++k) {
    const Variable& variable = problem.variables[k];
    if (unitOf(variable, high[k]) - unitOf(variable, low[k]) >= kPlateauExtent) {
      plateau.ranges.push_back({k, low[k], high[k]});
    }
  }
  if (plateau.ranges.empty()) return std::nullopt;
  return plateau;
}

}  // namespace

std::size_t OptimizationResult::calculations() const {
  std::size_t count = gridCount;
  for (const RefinementRun& run : refinements) count += run.evaluations.size();
  return count;
}

std::vector<double> keysWithin(const Variable& variable) {
  std::vector<double> keys;
  for (const double key : variable.parameter.keys) {
    if (key >= variable.from && key <= variable.to) keys.push_back(key);
  }
  return keys;
}

ConstraintState judgeConstraint(const Constraint& constraint, const Design& design,
                                const engine::Evaluation& result, double tolerance,
                                double toleranceAbs) {
  ConstraintState state;
  state.figure = figureValue(result, constraint.figure)
                     .value_or(std::numeric_limits<double>::quiet_NaN());
  state.reference = constraint.reference.value(design);
  const double s = std::fabs(state.reference) > 0 ? std::fabs(state.reference) : 1;
  switch (constraint.relation) {
    case Relation::Equal: {
      const double relative = tolerance * std::fabs(state.reference);
      state.absolute = toleranceAbs > relative;
      state.allowed = std::max(relative, toleranceAbs);
      state.excess = std::fabs(state.figure - state.reference) / s;
      state.met = std::fabs(state.figure - state.reference) <= state.allowed;
      break;
    }
    case Relation::AtMost:
      state.excess = (state.figure - state.reference) / s;
      state.met = state.figure <= state.reference;
      break;
    case Relation::AtLeast:
      state.excess = (state.reference - state.figure) / s;
      state.met = state.figure >= state.reference;
      break;
  }
  return state;
}

Design designOf(const DesignProblem& problem, const Evaluation& evaluation) {
  Design design = problem.base;
  for (std::size_t k = 0; k < problem.variables.size() && k < evaluation.values.size(); ++k) {
    setValue(design, problem.variables[k].parameter, evaluation.values[k]);
  }
  return design;
}

int defaultGridPoints(std::size_t variables) {
  switch (variables) {
    case 0:
    case 1:
      return kLastPoints;
    case 2:
      return 5;
    case 3:
      return 4;
    default:
      return 3;
  }
}

OptimizationResult optimizeDesign(const DesignProblem& problem, const GridSink& sink) {
  const auto started = std::chrono::steady_clock::now();
  OptimizationResult result;
  Search search(problem, result);
  const std::size_t n = problem.variables.size();

  std::vector<std::size_t> continuous;
  for (std::size_t k = 0; k < n; ++k) {
    if (!isDiscrete(problem.variables[k])) continuous.push_back(k);
  }
  const std::optional<std::size_t> line =
      continuous.size() == 1 ? std::optional(continuous.front()) : std::nullopt;
  bool counted = problem.gridPoints > 0;
  for (const Variable& variable : problem.variables) counted = counted || variable.points > 0;

  // The shape of a grid with points along each continuous variable (unless it has its own).
  auto shapeWith = [&](int points) {
    std::vector<int> shape;
    for (const Variable& variable : problem.variables) {
      shape.push_back(isDiscrete(variable) ? static_cast<int>(keysWithin(variable).size())
                      : variable.points > 0 ? variable.points
                      : problem.gridPoints > 0 ? problem.gridPoints
                                               : points);
    }
    return shape;
  };

  std::optional<GridScan> scan;
  if (line && !counted) {
    // Finer passes until the best point stays within the cells around the one before (a
    // single target: until the grid holds a sign change, or its nearest point stays).
    const bool target = singleTarget(problem).has_value();
    std::optional<double> before;
    for (int points = target ? 2 : kFirstPoints;; points = 2 * points - 1) {
      result.gridShape = shapeWith(points);
      scan.emplace(problem, result.gridShape, line, result);
      computeGrid(search, result.gridShape, *scan, result, {});
      if (target && (scan->best->feasible || nearestBracket(*scan))) break;
      const double u = unitOf(problem.variables[*line], scan->best->values[*line]);
      const double cell = 2.0 / (points - 1);  // the cell of the pass before
      if (points >= kFirstPoints && before && std::fabs(u - *before) <= cell + 1e-12) break;
      // nothing computed on a fine pass: nothing to find a basin in
      const bool fine = points >= 2 * kFirstPoints - 1;
      if (points >= kLastPoints || (!scan->best->computed && fine)) break;
      before = scan->best->computed ? std::optional(u) : std::nullopt;
    }
    if (sink) {
      // The last pass in grid order, from what was kept.
      std::vector<Evaluation> grid;
      for (const Evaluation& e : result.evaluations) {
        if (e.run < 0) grid.push_back(e);
      }
      std::sort(grid.begin(), grid.end(), [&](const Evaluation& a, const Evaluation& b) {
        return a.gridIndex < b.gridIndex;
      });
      sink(grid);
    }
  } else {
    result.gridShape = shapeWith(defaultGridPoints(continuous.size()));
    scan.emplace(problem, result.gridShape, line, result);
    computeGrid(search, result.gridShape, *scan, result, sink);
  }
  // What the grid's scan keeps of a large grid.
  if (scan->best) search.keep(*scan->best);
  for (const Evaluation& e : scan->candidates) search.keep(e);

  // The answer: the best of everything computed (and the plateau it lies on).
  auto chooseBest = [&] {
    result.best.reset();
    for (std::size_t i = 0; i < result.evaluations.size(); ++i) {
      const Evaluation& e = result.evaluations[i];
      if (!e.computed) continue;
      if (!result.best || better(e, i, result.evaluations[*result.best], *result.best)) {
        result.best = i;
      }
      for (std::size_t c = 0; c < problem.constraints.size(); ++c) {
        if (!result.everMet[c]) result.everMet[c] = stateOf(problem, problem.constraints[c], e).met;
      }
    }
    result.feasible = result.best && result.evaluations[*result.best].feasible;
    result.plateau = plateauOf(problem, result);
  };
  // The stages after the grid.
  chooseBest();
  if (line && scan->best) {
    refineOneVariable(search, *scan, *line, 1.0 / std::max(1, result.gridShape[*line] - 1));
  } else if (continuous.size() >= 2 && scan->best && scan->best->computed &&
             !result.plateau) {
    // (a grid flat around its best point leaves nothing for a local method: the edges of the
    // plateau follow)
    const bool solved = continuous.size() == 2 && onlyTarget(problem) &&
                        result.gridCount <= kKeptGrid &&
                        refineAlongTheTarget(search, *scan, continuous, result.gridShape);
    if (!solved) {
      if (const NloptLibrary* nlopt = nloptLibrary(result.notice)) {
        double cell = 1;
        for (const std::size_t k : continuous) {
          cell = std::min(cell, 1.0 / std::max(1, result.gridShape[k] - 1));
        }
        refineWithNlopt(*nlopt, search, *scan, continuous, cell);
      }
    }
  }

  // A refinement that ends a hair inside a bound (COBYLA keeps a little away from it) is
  // tried on the bound itself, and kept when that is better.
  std::optional<std::size_t> refinedBest;
  for (std::size_t i = 0; i < result.evaluations.size(); ++i) {
    const Evaluation& e = result.evaluations[i];
    if (e.run >= 0 && e.computed &&
        (!refinedBest || better(e, i, result.evaluations[*refinedBest], *refinedBest))) {
      refinedBest = i;
    }
  }
  if (refinedBest && continuous.size() >= 2) {
    std::vector<double> snapped = result.evaluations[*refinedBest].values;
    const int run = result.evaluations[*refinedBest].run;
    for (const std::size_t k : continuous) {
      const Variable& variable = problem.variables[k];
      const double near = 1e-3 * (variable.to - variable.from);
      double& value = snapped[k];
      if (value - variable.from <= near) value = variable.from;
      if (variable.to - value <= near) value = variable.to;
    }
    search.at(snapped, static_cast<std::size_t>(run));
  }

  chooseBest();
  // A flat objective over several variables: its edges along each, through the answer.
  if (result.plateau && continuous.size() >= 2) {
    const Evaluation level = result.evaluations[*result.best];
    const Merit merit = meritFrom(problem, scan->candidates);
    for (const Plateau::Range& range : std::vector(result.plateau->ranges)) {
      const std::size_t k = range.variable;
      if (isDiscrete(problem.variables[k])) continue;
      Evaluation first = level, last = level;
      for (const Evaluation& e : result.evaluations) {
        if (!sameWorth(e, level)) continue;
        if (e.values[k] < first.values[k]) first = e;
        if (e.values[k] > last.values[k]) last = e;
      }
      const std::vector<double> base = level.values;
      LineStages stages(
          search, k,
          [&search, base, k](double u, std::size_t run) {
            return designAt(search, base, k, u, run);
          },
          merit);
      stages.plateau(level, first, last, std::nullopt, std::nullopt,
                     1.0 / std::max(1, result.gridShape[k] - 1));
    }
    chooseBest();
  }
  // On a plateau the design nearest its middle.
  if (result.plateau) {
    const Evaluation& best = result.evaluations[*result.best];
    double nearest = kInfinity;
    for (std::size_t i = 0; i < result.evaluations.size(); ++i) {
      const Evaluation& e = result.evaluations[i];
      if (!sameWorth(e, best)) continue;
      double distance = 0;
      for (const Plateau::Range& range : result.plateau->ranges) {
        const Variable& variable = problem.variables[range.variable];
        const double middle = 0.5 * (unitOf(variable, range.from) + unitOf(variable, range.to));
        distance =
            std::max(distance, std::fabs(unitOf(variable, e.values[range.variable]) - middle));
      }
      if (distance < nearest) {
        nearest = distance;
        result.best = i;
      }
    }
  }
  for (auto& [names, reason] : scan->failures) result.failures.push_back(std::move(reason));
  for (const Evaluation& e : result.evaluations) {
    if (e.run < 0 || e.computed) continue;
    const auto names = failureNames(problem.model(), e.result);
    auto same = std::find_if(result.failures.begin(), result.failures.end(),
                             [&](const FailureReason& r) { return r.what == names.first; });
    if (same == result.failures.end()) {
      result.failures.push_back({names.first, names.second, 0, e.values});
      same = result.failures.end() - 1;
    }
    ++same->count;
  }
  std::stable_sort(
      result.failures.begin(), result.failures.end(),
      [](const FailureReason& a, const FailureReason& b) { return a.count > b.count; });
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

}  // namespace crtbeam::optimize
