// A table of K quantities over a uniform grid in two coordinates (u, v), read by Lagrange
// interpolation of the fifth degree in each (the 6 x 6 nodes about the point): values only at
// the nodes, an error of the order of h^6 times the sixth derivatives. The grid carries three
// nodes beyond each end of its span so that every cell inside has its stencil about it, or
// fewer beyond the end of v (none where nothing may be evaluated there: the stencils near that
// end are then shifted inwards).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace crtbeam::physical {

template <std::size_t K>
class FieldTable {
 public:
  using Values = std::array<double, K>;
  static constexpr int kStencil = 6;
  static constexpr int kBeyond = 3;  // nodes beyond each end

  FieldTable() = default;
  // Cells of du and dv from (u0, v0) up to (u1, v1); node(u, v) gives the quantities at a node.
  template <class Node>
  FieldTable(double u0, double u1, double du, double v0, double v1, double dv, Node&& node,
             int beyondV = kBeyond)
      : u0_(u0 - kBeyond * du), v0_(v0 - kBeyond * dv), du_(du), dv_(dv) {
    cellsU_ = static_cast<int>(std::ceil((u1 - u0) / du));
    cellsV_ = static_cast<int>(std::ceil((v1 - v0) / dv));
    nu_ = cellsU_ + 1 + 2 * kBeyond;
    nv_ = cellsV_ + 1 + kBeyond + beyondV;
    uEnd_ = u0 + cellsU_ * du;
    vEnd_ = v0 + cellsV_ * dv;
    uBegin_ = u0;
    vBegin_ = v0;
    values_.resize(static_cast<std::size_t>(nu_) * nv_);
    for (int j = 0; j < nv_; ++j) {
      node.row(v0_ + j * dv_);
      for (int i = 0; i < nu_; ++i) values_[index(i, j)] = node(u0_ + i * du_, v0_ + j * dv_);
    }
  }

  bool empty() const { return values_.empty(); }
  // Whether (u, v) lies within the span.
  bool covers(double u, double v) const {
    return u >= uBegin_ && u <= uEnd_ && v >= vBegin_ && v <= vEnd_;
  }
  double uBegin() const { return uBegin_; }
  double uEnd() const { return uEnd_; }
  double vBegin() const { return vBegin_; }
  double vEnd() const { return vEnd_; }
  double du() const { return du_; }
  double dv() const { return dv_; }
  std::size_t nodes() const { return values_.size(); }

  // The quantities at (u, v) within the span.
  Values at(double u, double v) const {
    double wu[kStencil], wv[kStencil];
    const int iu = cell((u - u0_) / du_, nu_, wu);
    const int iv = cell((v - v0_) / dv_, nv_, wv);
    // Each row of the stencil along u, then the rows along v: independent sums, side by side.
    double rows[kStencil][K];
    for (int b = 0; b < kStencil; ++b) {
      const Values* line = &values_[index(iu, iv + b)];
      for (std::size_t k = 0; k < K; ++k) {
        rows[b][k] = wu[0] * line[0][k] + wu[1] * line[1][k] + wu[2] * line[2][k] +
                     (wu[3] * line[3][k] + wu[4] * line[4][k] + wu[5] * line[5][k]);
      }
    }
    Values sum{};
    for (std::size_t k = 0; k < K; ++k) {
      sum[k] = wv[0] * rows[0][k] + wv[1] * rows[1][k] + wv[2] * rows[2][k] +
               (wv[3] * rows[3][k] + wv[4] * rows[4][k] + wv[5] * rows[5][k]);
    }
    return sum;
  }

 private:
  std::size_t index(int i, int j) const { return static_cast<std::size_t>(j) * nu_ + i; }

  // The first node of the stencil about position x (in cells from the grid's first node) and
  // its six Lagrange weights.
  static int cell(double x, int n, double* w) {
    int i = static_cast<int>(std::floor(x));
    i = i < 2 ? 2 : (i > n - 4 ? n - 4 : i);
    const double t = x - i;  // in [0, 1] where the stencil lies about the point
    // Nodes at t = -2 .. 3: w_a = prod_{b != a} (t - b) / (a - b), from the products of the
    // factors before a and after it.
    const double d[kStencil] = {t + 2, t + 1, t, t - 1, t - 2, t - 3};
    constexpr double kInverse[kStencil] = {-1.0 / 120, 1.0 / 24, -1.0 / 12,
                                           1.0 / 12,   -1.0 / 24, 1.0 / 120};
    double before[kStencil], after = 1.0;
    before[0] = 1.0;
    for (int a = 1; a < kStencil; ++a) before[a] = before[a - 1] * d[a - 1];
    for (int a = kStencil - 1; a >= 0; --a) {
      w[a] = before[a] * after * kInverse[a];
      after *= d[a];
    }
    return i - 2;
  }

  double u0_ = 0, v0_ = 0, du_ = 1, dv_ = 1;  // the first node (ghosts included) and the steps
  double uBegin_ = 0, uEnd_ = 0, vBegin_ = 0, vEnd_ = 0;
  int cellsU_ = 0, cellsV_ = 0, nu_ = 0, nv_ = 0;
  std::vector<Values> values_;
};

}  // namespace crtbeam::physical
