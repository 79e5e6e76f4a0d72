// The stages along one variable: a bracketing root finder (TOMS 748) for a single target,
// Brent's method from the best point, a step beside a bound, the edges of a plateau by
// bisection; and with two continuous variables and a single target, the target solved along
// one of them for each grid value of the other.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "optimize/grid_scan.hpp"
#include "optimize/scalar_search.hpp"
#include "optimize/search.hpp"

namespace crtbeam::optimize::stages {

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
        merit_(merit),
        smooth_(smoothFigures(search.problem())) {}

  double unit(const Evaluation& e) const { return unitOf(variable_, e.values[k_]); }

  // Brent's method over [a, b] from start. The figures of a smooth model (doubles, no stored
  // rows) let the designs known at the ends seed its parabola, and it ends when the parabola
  // promises less than a hundredth of the tolerance.
  void minimum(double a, double b, const Evaluation& start,
               std::initializer_list<const Evaluation*> known = {}) {
    const std::size_t run = search_.beginRun("Brent", start);
    std::vector<ScalarPoint> points;
    if (smooth_) {
      for (const Evaluation* e : known) {
        if (e && e->computed) points.push_back({unit(*e), merit_(*e)});
      }
    }
    const double ftol = smooth_ ? kPromise * search_.problem().tolerance : 0.0;
    brentMinimum([&](double u) { return merit_(point_(u, run)); }, a, b,
                 {unit(start), merit_(start)}, kResolution, kStageCalls, points, ftol);
  }

  // A best point on a bound: a step inside tells whether the minimum lies at the bound, or
  // Brent's method looks between the bound and the neighbour.
  void atBound(const Evaluation& best, const Evaluation& neighbour) {
    const double bound = unit(best);
    const double inside = bound < unit(neighbour) ? bound + kBoundStep : bound - kBoundStep;
    const std::size_t run = search_.beginRun("bound", best);
    const Evaluation stepped = point_(inside, run);
    if (merit_(stepped) >= merit_(best)) return;
    minimum(std::min(bound, unit(neighbour)), std::max(bound, unit(neighbour)), stepped,
            {&best, &neighbour});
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
      minimum(unit(*line.beforeBest), unit(*line.afterBest), *line.best,
              {&*line.beforeBest, &*line.afterBest});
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
  bool smooth_;
};

// The design with the value at u of variable k, the others those of base.
Evaluation designAt(Search& search, const std::vector<double>& base, std::size_t k, double u,
                    std::size_t run);

// Of every line's sign changes of the single target, the one with the point nearest it.
const GridScan::Bracket* nearestBracket(const GridScan& scan);

// The stages after the grid along its one continuous variable k: the root of a single target
// in the sign change nearest the target, else the refinement of the best point's line.
void refineOneVariable(Search& search, const GridScan& scan, std::size_t k, double cell);

// Two continuous variables and a single target, on a grid kept whole: the target solved along
// the variable whose grid line through the best point changes its sign most steeply; with an
// objective, that root for each grid value of the other variable and then the stages along the
// other variable over the roots. False when no line holds a sign change.
bool refineAlongTheTarget(Search& search, const GridScan& scan,
                          const std::vector<std::size_t>& continuous,
                          const std::vector<int>& shape);

}  // namespace crtbeam::optimize::stages
