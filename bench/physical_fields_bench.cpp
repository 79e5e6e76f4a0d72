// The cost of the physical column's gun and fields: building the immersion lens's table (once
// per process), one evaluation of the potential and of the coil's field, one gun; the fields
// off the axis, tabulated and by their formulas, and the making of their tables.
#include <benchmark/benchmark.h>

#include "engine/physical/fields.hpp"
#include "engine/physical/gap_function.hpp"
#include "engine/physical/gun.hpp"
#include "engine/physical/off_axis_fields.hpp"

namespace {

using namespace crtbeam::physical;

void BuildImmersionTable(benchmark::State& bench) {
  for (auto _ : bench) {
    GapFunction table;
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(BuildImmersionTable)->Unit(benchmark::kMillisecond);

// The worked design's lens at Z spread over the column (0 .. 0.31 m): near the gap (the table)
// and far from it (the residue series) in their proportions along the beam; the argument
// picks a band: 0 the whole column, 1 within 4 Rc of the gap's edges, 2 beyond.
void ImmersionPotentialAt(benchmark::State& bench) {
  const ImmersionPotential lens({0.045, 0.016, 0.004, 1100, 40000});
  double from = 0, to = 0.31;
  if (bench.range(0) == 1) from = 0.045 - 0.066, to = 0.045 + 0.066;
  if (bench.range(0) == 2) from = 0.12, to = 0.31;
  constexpr int kPoints = 1024;
  int i = 0;
  for (auto _ : bench) {
    benchmark::DoNotOptimize(lens.at(from + (to - from) * (i & (kPoints - 1)) / kPoints));
    ++i;
  }
}
BENCHMARK(ImmersionPotentialAt)->Arg(0)->Arg(1)->Arg(2);

// U, U' and U'' alone, near the gap, as the paraxial equations ask for them.
void ImmersionPotentialParaxialAt(benchmark::State& bench) {
  const ImmersionPotential lens({0.045, 0.016, 0.004, 1100, 40000});
  constexpr int kPoints = 1024;
  int i = 0;
  for (auto _ : bench) {
    benchmark::DoNotOptimize(
        lens.paraxialAt(0.045 - 0.066 + 0.132 * (i & (kPoints - 1)) / kPoints));
    ++i;
  }
}
BENCHMARK(ImmersionPotentialParaxialAt);

// The coil at the worked design's lens (0.1 m) over the column; the argument is the kind.
void CoilFieldPerAmpereTurn(benchmark::State& bench) {
  CoilGeometry geometry;
  geometry.kind = static_cast<CoilKind>(bench.range(0));
  geometry.center = 0.1;
  geometry.Rm = 0.065;
  const CoilField coil(geometry);
  constexpr int kPoints = 1024;
  int i = 0;
  for (auto _ : bench) {
    benchmark::DoNotOptimize(coil.perAmpereTurn(0.31 * (i & (kPoints - 1)) / kPoints));
    ++i;
  }
}
BENCHMARK(CoilFieldPerAmpereTurn)
    ->Arg(static_cast<int>(CoilKind::Loop))
    ->Arg(static_cast<int>(CoilKind::Solenoid))
    ->Arg(static_cast<int>(CoilKind::Shrouded));

constexpr CylinderLensGeometry kWorkedLens{0.045, 0.016, 0.004, 1100, 40000};

CoilGeometry workedCoil(CoilKind kind) {
  CoilGeometry geometry;
  geometry.kind = kind;
  geometry.center = 0.1;
  geometry.Rm = 0.065;
  return geometry;
}

// A design's tables made afresh (a gap the process has not tabulated yet each time): the
// potential's (the bell's field has none) and the coil's; the argument is the coil's kind.
void BuildDesignTables(benchmark::State& bench) {
  CylinderLensGeometry lens = kWorkedLens;
  CoilGeometry coil = workedCoil(static_cast<CoilKind>(bench.range(0)));
  int k = 0;
  for (auto _ : bench) {
    lens.S = 0.004 * (1 + 1e-9 * ++k);
    coil.Rm = 0.065 * (1 + 1e-9 * k);
    const DesignFields fields(lens, coil, 4000, {0, 0.31, true});
    benchmark::DoNotOptimize(fields);
  }
}
BENCHMARK(BuildDesignTables)
    ->Arg(static_cast<int>(CoilKind::Loop))
    ->Arg(static_cast<int>(CoilKind::Solenoid))
    ->Arg(static_cast<int>(CoilKind::Shrouded))
    ->Unit(benchmark::kMillisecond);

// The fields a ray meets: r within 3 mm of the axis, Z over the worked column; tabulated (1)
// or by the formulas (0).
void DesignFieldsElectric(benchmark::State& bench) {
  const DesignFields fields(kWorkedLens, workedCoil(CoilKind::Loop), 4000,
                            {0, 0.31, bench.range(0) != 0});
  constexpr int kPoints = 1024;
  int i = 0;
  for (auto _ : bench) {
    const int k = i & (kPoints - 1);
    benchmark::DoNotOptimize(fields.electric(0.003 * (k % 32) / 32, 0.31 * k / kPoints));
    ++i;
  }
}
BENCHMARK(DesignFieldsElectric)->Arg(1)->Arg(0);

// The coil's: the arguments are the kind and tabulated (1) or not (0).
void DesignFieldsMagnetic(benchmark::State& bench) {
  const DesignFields fields(kWorkedLens, workedCoil(static_cast<CoilKind>(bench.range(0))), 4000,
                            {0, 0.31, bench.range(1) != 0});
  constexpr int kPoints = 1024;
  int i = 0;
  MagneticPoint p;
  for (auto _ : bench) {
    const int k = i & (kPoints - 1);
    benchmark::DoNotOptimize(fields.magnetic(0.003 * (k % 32) / 32, 0.31 * k / kPoints, p));
    benchmark::DoNotOptimize(p);
    ++i;
  }
}
BENCHMARK(DesignFieldsMagnetic)
    ->Args({static_cast<int>(CoilKind::Loop), 1})
    ->Args({static_cast<int>(CoilKind::Loop), 0})
    ->Args({static_cast<int>(CoilKind::Solenoid), 1})
    ->Args({static_cast<int>(CoilKind::Solenoid), 0})
    ->Args({static_cast<int>(CoilKind::Shrouded), 0});

void SolveGun(benchmark::State& bench) {
  const GunInputs inputs{7000, 0.0011, 1100, 2.8};
  for (auto _ : bench) benchmark::DoNotOptimize(solveGun(inputs));
}
BENCHMARK(SolveGun)->Unit(benchmark::kMicrosecond);

}  // namespace
