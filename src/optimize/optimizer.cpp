#include "optimize/optimizer.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <system_error>
#include <thread>

#include "optimize/nlopt_library.hpp"

namespace crtbeam::optimize {

namespace {

constexpr std::size_t kRefinementStarts = 3;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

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

void judge(const DesignProblem& problem, Evaluation& evaluation) {
  evaluation.computed = computedDesign(problem, evaluation.result);
  evaluation.feasible = false;
  if (!evaluation.computed) {
    evaluation.violation = kInfinity;
    evaluation.score = kInfinity;
    return;
  }
  const Design design = designOf(problem, evaluation);
  double violation = 0;
  double misfit = 0;
  bool all = true;
  for (const Constraint& constraint : problem.constraints) {
    const ConstraintState state =
        judgeConstraint(constraint, design, evaluation.result, problem.tolerance);
    all = all && state.met;
    if (constraint.relation == Relation::Equal) {
      misfit += state.excess * state.excess;
      violation += std::max(0.0, state.excess - problem.tolerance);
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

std::vector<std::size_t> gridIndex(std::size_t flat, const std::vector<int>& shape) {
  std::vector<std::size_t> index(shape.size());
  for (std::size_t k = shape.size(); k-- > 0;) {
    index[k] = flat % static_cast<std::size_t>(shape[k]);
    flat /= static_cast<std::size_t>(shape[k]);
  }
  return index;
}

double gridValue(const Variable& variable, int points, std::size_t i) {
  if (isDiscrete(variable)) return keysWithin(variable)[i];
  if (points <= 1) return variable.from;
  const double t = static_cast<double>(i) / (points - 1);
  return variable.parameter.round(variable.from + (variable.to - variable.from) * t);
}

// What the local method minimises, and the constraints it keeps at or below zero.
struct LocalFunctions {
  bool objective = false;  // the problem's objective, else the misfit of the targets
  double scale = 1;        // the objective divided by this is near 1
  double penalty = 1;      // the value of a design that could not be computed
  struct Side {
    std::size_t constraint;
    double sign;  // +1: F - V <= margin, -1: V - F <= margin
    double margin;
  };
  std::vector<Side> sides;  // empty: bounds only
};

// One refinement run: its own evaluations, each distinct design computed once.
class LocalSearch {
 public:
  // The local method moves the continuous variables; the others keep the start's values.
  LocalSearch(const DesignProblem& problem, const LocalFunctions& functions,
              std::vector<double> start, std::vector<std::size_t> continuous)
      : problem_(problem),
        functions_(functions),
        start_(std::move(start)),
        continuous_(std::move(continuous)) {}

  std::vector<Evaluation> evaluations;

  const Evaluation& at(const double* u) {
    std::vector<double> values = start_;
    for (std::size_t j = 0; j < continuous_.size(); ++j) {
      const Variable& variable = problem_.variables[continuous_[j]];
      const double x = variable.from + (variable.to - variable.from) * std::clamp(u[j], 0.0, 1.0);
      values[continuous_[j]] = variable.parameter.round(x);
    }
    const auto found = seen_.find(values);
    if (found != seen_.end()) return evaluations[found->second];
    if (problem_.stopped()) throw Stopped{};
    Evaluation evaluation;
    evaluation.values = values;
    const Design design = designOf(problem_, evaluation);
    evaluation.result = design.model().evaluate(design);
    judge(problem_, evaluation);
    seen_.emplace(values, evaluations.size());
    evaluations.push_back(std::move(evaluation));
    return evaluations.back();
  }

  double objective(const double* u) {
    const Evaluation& e = at(u);
    if (!e.computed) return functions_.penalty;
    if (functions_.objective) return e.score / functions_.scale;
    return e.score;  // the squared misfit of the targets
  }

  double side(const double* u, const LocalFunctions::Side& side) {
    const Evaluation& e = at(u);
    if (!e.computed) return 1;
    const Constraint& constraint = problem_.constraints[side.constraint];
    const ConstraintState state =
        judgeConstraint(constraint, designOf(problem_, e), e.result, problem_.tolerance);
    const double s = std::fabs(state.reference) > 0 ? std::fabs(state.reference) : 1;
    return side.sign * (state.figure - state.reference) / s - side.margin;
  }

  const DesignProblem& problem() const { return problem_; }
  const LocalFunctions& functions() const { return functions_; }

  std::exception_ptr failure;
  const NloptLibrary* nlopt = nullptr;
  nlopt_opt running = nullptr;
  void stop() {
    if (nlopt && running) nlopt->forceStop(running);
  }

 private:
  const DesignProblem& problem_;
  const LocalFunctions& functions_;
  std::vector<double> start_;
  std::vector<std::size_t> continuous_;
  std::map<std::vector<double>, std::size_t> seen_;
};

// An exception (out of memory) must not cross NLopt's C code: it stops the run and is thrown
// again once NLopt has returned.
template <class Compute>
double guarded(LocalSearch& search, Compute&& compute) {
  try {
    return compute();
  } catch (...) {
    search.failure = std::current_exception();
    search.stop();
    return search.functions().penalty;
  }
}

double objectiveCallback(unsigned, const double* u, double*, void* data) {
  auto& search = *static_cast<LocalSearch*>(data);
  return guarded(search, [&] { return search.objective(u); });
}

struct SideData {
  LocalSearch* search;
  const LocalFunctions::Side* side;
};
double sideCallback(unsigned, const double* u, double*, void* data) {
  const auto* d = static_cast<const SideData*>(data);
  return guarded(*d->search, [&] { return d->search->side(u, *d->side); });
}

struct RunOutcome {
  int code = 0;
  std::string method;
};

RunOutcome refine(const NloptLibrary& nlopt, LocalSearch& search, std::vector<double> u,
                  double cell) {
  const std::size_t n = u.size();
  const bool constrained = !search.functions().sides.empty();
  RunOutcome outcome;
  // BOBYQA wants at least two variables; COBYLA takes one as well.
  const bool bobyqa = !constrained && n >= 2;
  outcome.method = bobyqa ? "BOBYQA" : "COBYLA";
  nlopt_opt opt =
      nlopt.create(bobyqa ? NLOPT_LN_BOBYQA : NLOPT_LN_COBYLA, static_cast<unsigned>(n));
  if (!opt) {
    outcome.code = NLOPT_OUT_OF_MEMORY;
    return outcome;
  }
  const std::vector<double> lower(n, 0.0), upper(n, 1.0);
  nlopt.setLowerBounds(opt, lower.data());
  nlopt.setUpperBounds(opt, upper.data());
  nlopt.setMinObjective(opt, objectiveCallback, &search);
  std::vector<SideData> sides;
  sides.reserve(search.functions().sides.size());
  for (const auto& side : search.functions().sides) sides.push_back({&search, &side});
  for (SideData& side : sides) nlopt.addInequalityConstraint(opt, sideCallback, &side, 0.0);
  // A first step of one grid cell; the search ends when a step no longer changes a float.
  nlopt.setInitialStep1(opt, cell);
  nlopt.setXtolAbs1(opt, 1e-7);
  nlopt.setXtolRel(opt, 1e-7);
  nlopt.setFtolRel(opt, 1e-10);
  nlopt.setMaxeval(opt, static_cast<int>(100 + 100 * n));
  double minimum = 0;
  search.nlopt = &nlopt;
  search.running = opt;
  outcome.code = nlopt.optimize(opt, u.data(), &minimum);
  search.running = nullptr;
  nlopt.destroy(opt);
  if (search.failure) std::rethrow_exception(search.failure);
  return outcome;
}

}  // namespace

std::vector<double> keysWithin(const Variable& variable) {
  std::vector<double> keys;
  for (const double key : variable.parameter.keys) {
    if (key >= variable.from && key <= variable.to) keys.push_back(key);
  }
  return keys;
}

ConstraintState judgeConstraint(const Constraint& constraint, const Design& design,
                                const engine::Evaluation& result, double tolerance) {
  ConstraintState state;
  state.figure = figureValue(result, constraint.figure)
                     .value_or(std::numeric_limits<double>::quiet_NaN());
  state.reference = constraint.reference.value(design);
  const double s = std::fabs(state.reference) > 0 ? std::fabs(state.reference) : 1;
  switch (constraint.relation) {
    case Relation::Equal:
      state.excess = std::fabs(state.figure - state.reference) / s;
      state.met = state.excess <= tolerance;
      break;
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
      return 201;
    case 2:
      return 33;
    case 3:
      return 13;
    case 4:
      return 7;
    default:
      return 5;
  }
}

OptimizationResult optimizeDesign(const DesignProblem& problem) {
  const auto started = std::chrono::steady_clock::now();
  OptimizationResult result;
  // Without NLopt the search is the grid alone, and says so.
  const NloptLibrary* nlopt = nloptLibrary(result.notice);
  const std::size_t n = problem.variables.size();
  const int jobs = std::max(1, problem.jobs);

  // The coarse grid, the last variable varying fastest.
  const int points = problem.gridPoints > 0 ? problem.gridPoints : defaultGridPoints(n);
  std::vector<std::size_t> continuous;
  double cell = 1;
  for (std::size_t k = 0; k < n; ++k) {
    const Variable& variable = problem.variables[k];
    if (isDiscrete(variable)) {
      result.gridShape.push_back(static_cast<int>(keysWithin(variable).size()));
    } else {
      const int along = variable.points > 0 ? variable.points : points;
      result.gridShape.push_back(along);
      continuous.push_back(k);
      cell = std::min(cell, along > 1 ? 1.0 / (along - 1) : 0.5);
    }
  }
  std::size_t count = 1;
  for (const int p : result.gridShape) count *= static_cast<std::size_t>(p);
  result.gridCount = count;
  std::vector<Design> designs;
  designs.reserve(count);
  result.evaluations.resize(count);
  for (std::size_t flat = 0; flat < count; ++flat) {
    if (flat % 4096 == 0 && problem.stopped()) throw Stopped{};
    const std::vector<std::size_t> index = gridIndex(flat, result.gridShape);
    Evaluation& evaluation = result.evaluations[flat];
    evaluation.values.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      evaluation.values[k] = gridValue(problem.variables[k], result.gridShape[k], index[k]);
    }
    designs.push_back(designOf(problem, evaluation));
  }
  // In slices of about 50 ms, so that a stop is seen between them (the evaluations do not
  // depend on how the grid is sliced).
  std::size_t slice = 4 * static_cast<std::size_t>(std::max(1, jobs));
  for (std::size_t begin = 0; begin < count;) {
    if (problem.stopped()) throw Stopped{};
    const std::size_t end = std::min(count, begin + slice);
    const auto sliceStart = std::chrono::steady_clock::now();
    std::vector<engine::Evaluation> computed =
        engine::evaluateAll(std::span(designs).subspan(begin, end - begin), jobs);
    for (std::size_t flat = begin; flat < end; ++flat) {
      result.evaluations[flat].result = std::move(computed[flat - begin]);
      judge(problem, result.evaluations[flat]);
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sliceStart).count();
    const double scale = took > 0 ? 0.05 / took : 4;
    slice = std::clamp<std::size_t>(static_cast<std::size_t>(static_cast<double>(end - begin) *
                                                             std::min(4.0, scale)),
                                    1, std::size_t{1} << 16);
    begin = end;
  }

  // The best few computed grid points, each more than one cell from those taken before.
  std::vector<std::size_t> order;
  for (std::size_t flat = 0; flat < count; ++flat) {
    if (result.evaluations[flat].computed) order.push_back(flat);
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return better(result.evaluations[a], a, result.evaluations[b], b);
  });
  std::vector<std::size_t> starts;
  for (const std::size_t candidate : order) {
    if (starts.size() == kRefinementStarts) break;
    const auto at = gridIndex(candidate, result.gridShape);
    bool apart = true;
    for (const std::size_t taken : starts) {
      const auto other = gridIndex(taken, result.gridShape);
      std::size_t distance = 0;
      for (std::size_t k = 0; k < n; ++k) {
        distance = std::max(distance, at[k] > other[k] ? at[k] - other[k] : other[k] - at[k]);
      }
      apart = apart && distance > 1;
    }
    if (apart) starts.push_back(candidate);
  }

  // What the local method works on, scaled from the grid.
  LocalFunctions functions;
  functions.objective = problem.objective.has_value();
  for (std::size_t c = 0; c < problem.constraints.size(); ++c) {
    const Constraint& constraint = problem.constraints[c];
    if (constraint.relation == Relation::Equal) {
      // Without an objective the targets are what is minimised; with one they are kept within
      // half the tolerance, so that the approximate constraints of COBYLA still meet them.
      if (!functions.objective) continue;
      functions.sides.push_back({c, +1, 0.5 * problem.tolerance});
      functions.sides.push_back({c, -1, 0.5 * problem.tolerance});
    } else {
      functions.sides.push_back({c, constraint.relation == Relation::AtMost ? 1.0 : -1.0, 0.0});
    }
  }
  if (!order.empty()) {
    if (functions.objective) {
      const double best = std::fabs(result.evaluations[order.front()].score);
      functions.scale = best > 0 && std::isfinite(best) ? best : 1;
    }
    double low = kInfinity, high = -kInfinity;
    for (const std::size_t flat : order) {
      const double value = result.evaluations[flat].score / functions.scale;
      low = std::min(low, value);
      high = std::max(high, value);
    }
    functions.penalty = high + (high - low) + 1;
  }

  // The refinement runs, in parallel; each keeps its own evaluations, so the answer does not
  // depend on the number of threads.
  if (continuous.empty() || !nlopt) starts.clear();  // the grid has tried every design
  std::vector<LocalSearch> searches;
  searches.reserve(starts.size());
  for (std::size_t s = 0; s < starts.size(); ++s) {
    searches.emplace_back(problem, functions, result.evaluations[starts[s]].values, continuous);
  }
  std::vector<RunOutcome> outcomes(starts.size());
  std::vector<std::exception_ptr> failures(starts.size());
  auto runOne = [&](std::size_t s) {
    const Evaluation& start = result.evaluations[starts[s]];
    std::vector<double> u(continuous.size());
    for (std::size_t j = 0; j < continuous.size(); ++j) {
      const Variable& variable = problem.variables[continuous[j]];
      const double span = variable.to - variable.from;
      u[j] = span > 0 ? (start.values[continuous[j]] - variable.from) / span : 0;
    }
    try {
      outcomes[s] = refine(*nlopt, searches[s], u, cell);
    } catch (...) {
      failures[s] = std::current_exception();
    }
  };
  for (std::size_t next = 0; next < starts.size();) {
    // A wave of runs, joined at the end of the block. A run that gets no thread of its own
    // (none to be had) is made on this one.
    std::vector<std::jthread> threads;
    for (int t = 0; t < jobs && next < starts.size(); ++t, ++next) {
      try {
        threads.emplace_back(runOne, next);
      } catch (const std::system_error&) {
        runOne(next);
      }
    }
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  for (std::size_t s = 0; s < starts.size(); ++s) {
    RefinementRun run;
    run.start = starts[s];
    run.method = outcomes[s].method;
    run.code = outcomes[s].code;
    run.codeName = nloptResultName(outcomes[s].code);
    for (Evaluation& evaluation : searches[s].evaluations) {
      evaluation.run = static_cast<int>(s);
      run.evaluations.push_back(result.evaluations.size());
      result.evaluations.push_back(std::move(evaluation));
    }
    result.refinements.push_back(std::move(run));
  }

  // A refinement that ends a hair inside a bound (COBYLA keeps a little away from it) is
  // tried on the bound itself, and kept when that is better.
  std::optional<std::size_t> refinedBest;
  for (std::size_t i = result.gridCount; i < result.evaluations.size(); ++i) {
    const Evaluation& e = result.evaluations[i];
    if (e.computed &&
        (!refinedBest || better(e, i, result.evaluations[*refinedBest], *refinedBest))) {
      refinedBest = i;
    }
  }
  if (refinedBest) {
    Evaluation snapped;
    snapped.values = result.evaluations[*refinedBest].values;
    snapped.run = result.evaluations[*refinedBest].run;
    for (const std::size_t k : continuous) {
      const Variable& variable = problem.variables[k];
      const double near = 1e-3 * (variable.to - variable.from);
      double& value = snapped.values[k];
      if (value - variable.from <= near) value = variable.from;
      if (variable.to - value <= near) value = variable.to;
    }
    if (snapped.values != result.evaluations[*refinedBest].values) {
      const Design design = designOf(problem, snapped);
      snapped.result = design.model().evaluate(design);
      judge(problem, snapped);
      result.refinements[static_cast<std::size_t>(snapped.run)].evaluations.push_back(
          result.evaluations.size());
      result.evaluations.push_back(std::move(snapped));
    }
  }

  // The answer: the best of everything computed.
  result.everMet.assign(problem.constraints.size(), false);
  for (std::size_t i = 0; i < result.evaluations.size(); ++i) {
    const Evaluation& evaluation = result.evaluations[i];
    if (!evaluation.computed) continue;
    if (!result.best || better(evaluation, i, result.evaluations[*result.best], *result.best)) {
      result.best = i;
    }
    const Design design = designOf(problem, evaluation);
    for (std::size_t c = 0; c < problem.constraints.size(); ++c) {
      if (!result.everMet[c]) {
        result.everMet[c] =
            judgeConstraint(problem.constraints[c], design, evaluation.result, problem.tolerance)
                .met;
      }
    }
  }
  result.feasible = result.best && result.evaluations[*result.best].feasible;
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

}  // namespace crtbeam::optimize
