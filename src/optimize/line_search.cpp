#include "optimize/line_search.hpp"

#include <algorithm>
#include <memory>

namespace crtbeam::optimize::stages {

// The design with the value at u of variable k, the others those of base.
Evaluation designAt(Search& search, const std::vector<double>& base, std::size_t k, double u,
                    std::size_t run) {
  std::vector<double> values = base;
  values[k] = valueAt(search.problem().variables[k], u);
  return search.at(values, run);
}

namespace {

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

}  // namespace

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
  // The target's curve, solved along t for each grid value of the other variable (the outer
  // one), is a function of the outer one only where it runs across it: it may fold back or end
  // within the bounds (where it meets a bound of t), and the part beyond is then never seen.
  // So the curve is solved both ways, each on the lines (one for each grid value of the outer
  // variable) from the sign change on the line nearest the best point, and the stages go on
  // along the way whose roots hold the better design.
  struct Way {
    std::size_t t = 0, outer = 0;
    GridScan::Bracket bracket;
    double slope = 0;  // of the misfit across the bracket, per unit of t
  };
  std::vector<Way> ways;
  for (const std::size_t k : continuous) {
    const std::size_t other = continuous[0] == k ? continuous[1] : continuous[0];
    const Variable& across = problem.variables[other];
    std::optional<GridScan::Bracket> nearest;
    double nearestDistance = kInfinity;
    for (const double value : axisValues(across, shape[other])) {
      Evaluation on = best;
      on.values[other] = value;
      const auto found = bracketAlong(search, on, k, shape);
      if (!found) continue;
      const double distance = std::fabs(unitOf(across, value) - unitOf(across, best.values[other]));
      if (distance < nearestDistance) {
        nearestDistance = distance;
        nearest = found;
      }
    }
    if (!nearest) continue;
    const Variable& variable = problem.variables[k];
    const double slope = std::fabs(targetMisfit(problem, nearest->high) -
                                   targetMisfit(problem, nearest->low)) /
                         std::fabs(unitOf(variable, nearest->high.values[k]) -
                                   unitOf(variable, nearest->low.values[k]));
    ways.push_back({k, other, *nearest, slope});
  }
  if (ways.empty()) return false;
  // Without an objective, one root: along the steeper way.
  std::sort(ways.begin(), ways.end(), [](const Way& a, const Way& b) { return a.slope > b.slope; });
  auto nearerEnd = [&](const GridScan::Bracket& bracket) -> const Evaluation& {
    return std::fabs(targetMisfit(problem, bracket.low)) <=
                   std::fabs(targetMisfit(problem, bracket.high))
               ? bracket.low
               : bracket.high;
  };
  if (!problem.objective) {
    const Way& way = ways.front();
    rootBetween(search, way.t, way.bracket.low, way.bracket.high,
                search.beginRun("TOMS 748", nearerEnd(way.bracket)));
    return true;
  }
  // Each way: its roots on the outer variable's grid values, as a line along the outer one.
  struct Solved {
    std::unique_ptr<TargetAlong> along;
    GridScan::Line line;
    std::vector<Evaluation> points;
    std::optional<Evaluation> best;
  };
  std::vector<Solved> solved;
  for (const Way& way : ways) {
    Solved s;
    s.along = std::make_unique<TargetAlong>(search, way.t, way.outer, way.bracket);
    const std::size_t run = search.beginRun("TOMS 748", nearerEnd(way.bracket));
    const std::vector<double> axis = axisValues(problem.variables[way.outer], shape[way.outer]);
    for (std::size_t i = 0; i < axis.size(); ++i) {
      Evaluation e = (*s.along)(unitOf(problem.variables[way.outer], axis[i]), run);
      e.gridIndex = i;
      GridScan::extendLine(problem, s.line, e);
      if (e.computed && (!s.best || better(e, *s.best))) s.best = e;
      s.points.push_back(std::move(e));
    }
    solved.push_back(std::move(s));
  }
  std::size_t chosen = 0;
  for (std::size_t i = 1; i < solved.size(); ++i) {
    if (solved[i].best && (!solved[chosen].best || better(*solved[i].best, *solved[chosen].best))) {
      chosen = i;
    }
  }
  Solved& way = solved[chosen];
  const std::size_t outer = ways[chosen].outer;
  std::vector<Evaluation> points = way.points;
  points.insert(points.end(), scan.candidates.begin(), scan.candidates.end());
  TargetAlong& along = *way.along;
  LineStages stages(
      search, outer, [&along](double u, std::size_t stage) { return along(u, stage); },
      meritFrom(problem, points));
  stages.refine(way.line, 1.0 / std::max(1, shape[outer] - 1));
  return true;
}

}  // namespace crtbeam::optimize::stages
