// Laplace's equation for the two-cylinder lens in (r, z) on a grid of its own, independent of
// the program's field code: the cylinder wall at r = Rc held at Ua, a linear ramp across the
// gap and U2, closed by end plates at Ua and U2 six radii beyond the gap; five-point
// differences (the axis by symmetry), solved directly as a banded system.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/physical/fields.hpp"

namespace crtbeam::physical::testing {

struct LaplaceGrid {
  double Zfirst = 0, step = 0;  // Z of node j = 0; the step in r and z, m
  int N = 0, M = 0;             // nodes i = 0 .. N across (N on the wall), j = 0 .. M along
  std::vector<double> U;        // (M + 1) x (N + 1), boundaries included
  double at(int j, int i) const { return U[static_cast<std::size_t>(j) * (N + 1) + i]; }
};

// The grid with perRadius steps across the radius Rc.
inline LaplaceGrid solveLaplace(const CylinderLensGeometry& g, int perRadius) {
  const int N = perRadius;  // unknowns across: r = 0 .. Rc - h
  const double h = g.Rc / N;
  const double half = g.S / 2 + 6 * g.Rc;
  const int M = static_cast<int>(std::lround(2 * half / h));  // z nodes 0..M
  const auto wall = [&](double z) {
    if (z <= -g.S / 2) return g.Ua;
    if (z >= g.S / 2) return g.U2;
    return g.Ua + (g.U2 - g.Ua) * (z + g.S / 2) / g.S;
  };
  const int rows = M - 1, n = rows * N, band = N;  // unknown p = (j-1) N + i
  std::vector<double> A(static_cast<std::size_t>(n) * (2 * band + 1), 0.0), b(n, 0.0);
  const auto at = [&](int p, int q) -> double& {
    return A[static_cast<std::size_t>(p) * (2 * band + 1) + (q - p + band)];
  };
  for (int j = 1; j < M; ++j) {
    const double z = -half + j * h;
    for (int i = 0; i < N; ++i) {
      const int p = (j - 1) * N + i;
      const double outward = i == 0 ? 4.0 : 1.0 + 0.5 / i, inward = i == 0 ? 0.0 : 1.0 - 0.5 / i;
      at(p, p) = i == 0 ? 6.0 : 4.0;
      if (i + 1 < N)
        at(p, p + 1) = -outward;
      else
        b[p] += outward * wall(z);
      if (i > 0) at(p, p - 1) = -inward;
      for (const int dj : {-1, 1}) {
        const int jj = j + dj;
        if (jj == 0)
          b[p] += g.Ua;
        else if (jj == M)
          b[p] += g.U2;
        else
          at(p, p + dj * N) = -1.0;
      }
    }
  }
  for (int k = 0; k < n; ++k) {  // banded elimination; the matrix is diagonally dominant
    for (int p = k + 1; p <= std::min(n - 1, k + band); ++p) {
      const double factor = at(p, k) / at(k, k);
      if (factor == 0) continue;
      for (int q = k; q <= std::min(n - 1, k + band); ++q) at(p, q) -= factor * at(k, q);
      b[p] -= factor * b[k];
    }
  }
  std::vector<double> U(n);
  for (int k = n - 1; k >= 0; --k) {
    double sum = b[k];
    for (int q = k + 1; q <= std::min(n - 1, k + band); ++q) sum -= at(k, q) * U[q];
    U[k] = sum / at(k, k);
  }
  LaplaceGrid grid;
  grid.Zfirst = g.Z0 - half;
  grid.step = h;
  grid.N = N;
  grid.M = M;
  grid.U.resize(static_cast<std::size_t>(M + 1) * (N + 1));
  for (int j = 0; j <= M; ++j) {
    for (int i = 0; i <= N; ++i) {
      double& u = grid.U[static_cast<std::size_t>(j) * (N + 1) + i];
      if (j == 0)
        u = i == N ? wall(grid.Zfirst) : g.Ua;
      else if (j == M)
        u = i == N ? wall(grid.Zfirst + M * h) : g.U2;
      else
        u = i == N ? wall(grid.Zfirst + j * h) : U[(j - 1) * N + i];
    }
  }
  return grid;
}

}  // namespace crtbeam::physical::testing
