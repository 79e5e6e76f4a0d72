#include "optimize/local_refinement.hpp"

#include <exception>
#include <string>

namespace crtbeam::optimize::stages {

namespace {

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

}  // namespace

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

}  // namespace crtbeam::optimize::stages
