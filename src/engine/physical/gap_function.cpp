#include "engine/physical/gap_function.hpp"

#include "platform/without_iostream.hpp"
#include <boost/math/quadrature/gauss.hpp>
#include <boost/math/special_functions/bessel.hpp>
#include <cmath>
#include <numbers>

namespace crtbeam::physical {
namespace {

// The quadrature over k: 20-point Gauss-Legendre on panels of unit width up to k = 70, where
// even k^7 / I0(k), the integrand of q^(9), has fallen below 1E-17 of its scale. On a panel
// the oscillation k w turns by at most |w| radians, so the rule is exact to rounding for
// |w| up to about 10.
struct QuadratureNodes {
  std::vector<double> k, weight;  // weight includes 1 / I0(k)
  QuadratureNodes() {
    constexpr double kEnd = 70.0;
    using Rule = boost::math::quadrature::gauss<double, 20>;
    const auto& abscissa = Rule::abscissa();
    const auto& weights = Rule::weights();
    for (double left = 0; left < kEnd; left += 1.0) {
      const double middle = left + 0.5;
      for (std::size_t i = 0; i < abscissa.size(); ++i) {
        for (const double side : {-1.0, 1.0}) {
          const double x = middle + 0.5 * side * abscissa[i];
          k.push_back(x);
          weight.push_back(0.5 * weights[i] / boost::math::cyl_bessel_i(0, x));
        }
      }
    }
  }
};

const QuadratureNodes& quadratureNodes() {
  static const QuadratureNodes nodes;
  return nodes;
}

// Adds the quadrature of q^(0..count-1) at w to sums, given sin and cos of k w / 2 at every
// node (the half angle keeps 1 - cos(k w) = 2 sin^2(k w / 2) exact for small k w).
void addIntegrals(const QuadratureNodes& nodes, const double* sinHalf, const double* cosHalf,
                  int count, double* sums) {
  for (std::size_t i = 0; i < nodes.k.size(); ++i) {
    const double k = nodes.k[i];
    const double sine = 2.0 * sinHalf[i] * cosHalf[i];
    const double cosine = 1.0 - 2.0 * sinHalf[i] * sinHalf[i];
    // d^n/dw^n of -cos(k w) is -k^n cos(k w + n pi/2).
    const double turned[4] = {cosine, -sine, -cosine, sine};
    sums[0] += nodes.weight[i] * 2.0 * sinHalf[i] * sinHalf[i] / (k * k);
    double power = 1.0 / k;  // k^(n-2)
    for (int n = 1; n < count; ++n) {
      sums[n] -= nodes.weight[i] * power * turned[n % 4];
      power *= k;
    }
  }
}

}  // namespace

std::vector<double> gapFunctionByQuadrature(double w, int count) {
  const QuadratureNodes& nodes = quadratureNodes();
  std::vector<double> sinHalf(nodes.k.size()), cosHalf(nodes.k.size());
  for (std::size_t i = 0; i < nodes.k.size(); ++i) {
    sinHalf[i] = std::sin(0.5 * nodes.k[i] * w);
    cosHalf[i] = std::cos(0.5 * nodes.k[i] * w);
  }
  std::vector<double> sums(count, 0.0);
  addIntegrals(nodes, sinHalf.data(), cosHalf.data(), count, sums.data());
  return sums;
}

GapFunction::GapFunction() {
  for (int n = 0; n < kTerms; ++n) {
    zeros_[n] = boost::math::cyl_bessel_j_zero(0.0, n + 1);
    residues_[n] = 1.0 / (zeros_[n] * zeros_[n] * boost::math::cyl_bessel_j(1, zeros_[n]));
  }

  // q^(0) .. q^(9) at the nodes: each derivative's interpolant takes it and the next three.
  constexpr int kMoments = kGapDerivatives + kHermiteOrder - 1;
  constexpr double h = kReach / kIntervals;
  // The half angles k w_i / 2 at the equally spaced nodes w_i advance by a rotation; every
  // 16th node starts afresh from sin and cos, so rounding cannot pile up.
  std::vector<std::array<double, kMoments>> nodes(kIntervals + 1);
  {
    const QuadratureNodes& quadrature = quadratureNodes();
    const std::size_t count = quadrature.k.size();
    std::vector<double> sinHalf(count), cosHalf(count), sinStep(count), cosStep(count);
    for (std::size_t n = 0; n < count; ++n) {
      sinStep[n] = std::sin(0.5 * quadrature.k[n] * h);
      cosStep[n] = std::cos(0.5 * quadrature.k[n] * h);
    }
    for (int i = 0; i <= kIntervals; ++i) {
      for (std::size_t n = 0; n < count; ++n) {
        if (i % 16 == 0) {
          sinHalf[n] = std::sin(0.5 * quadrature.k[n] * i * h);
          cosHalf[n] = std::cos(0.5 * quadrature.k[n] * i * h);
        } else {
          const double sine = sinHalf[n] * cosStep[n] + cosHalf[n] * sinStep[n];
          cosHalf[n] = cosHalf[n] * cosStep[n] - sinHalf[n] * sinStep[n];
          sinHalf[n] = sine;
        }
      }
      nodes[i].fill(0.0);
      addIntegrals(quadrature, sinHalf.data(), cosHalf.data(), kMoments, nodes[i].data());
    }
  }

  // The series meets the table's last node exactly: C1 from q there.
  double tail = 0;
  for (int n = 0; n < kTerms; ++n) tail += residues_[n] * std::exp(-zeros_[n] * kReach);
  seriesConstant_ = 0.5 * kReach + tail - nodes[kIntervals][0] / std::numbers::pi;

  // Two-point Hermite interpolation of degree 7 on t in [0, 1]: p = sum_k a_k t^k (k < 4) from
  // the left end, plus t^4 (b0 + b1 t + b2 t^2 + b3 t^3) fitted to the right end, M b = r with
  // M_kj = (4+j)! / (4+j-k)!.
  double inverse[4][4];
  {
    double M[4][8] = {};
    for (int k = 0; k < 4; ++k) {
      for (int j = 0; j < 4; ++j) {
        double falling = 1.0;
        for (int f = 0; f < k; ++f) falling *= 4 + j - f;
        M[k][j] = falling;
      }
      M[k][4 + k] = 1.0;
    }
    for (int c = 0; c < 4; ++c) {  // Gauss-Jordan; the matrix is well conditioned
      int pivot = c;
      for (int r = c + 1; r < 4; ++r)
        if (std::fabs(M[r][c]) > std::fabs(M[pivot][c])) pivot = r;
      for (int col = 0; col < 8; ++col) std::swap(M[c][col], M[pivot][col]);
      const double diagonal = M[c][c];
      for (int col = 0; col < 8; ++col) M[c][col] /= diagonal;
      for (int r = 0; r < 4; ++r) {
        if (r == c) continue;
        const double factor = M[r][c];
        for (int col = 0; col < 8; ++col) M[r][col] -= factor * M[c][col];
      }
    }
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) inverse[r][c] = M[r][4 + c];
  }

  table_.resize(kIntervals);
  for (int i = 0; i < kIntervals; ++i) {
    for (int m = 0; m < kGapDerivatives; ++m) {
      double p[kCoefficients];
      double scale = 1.0, factorial = 1.0;
      double right[4];
      for (int k = 0; k < 4; ++k) {
        if (k > 0) factorial *= k;
        p[k] = nodes[i][m + k] * scale / factorial;
        right[k] = nodes[i + 1][m + k] * scale;
        scale *= h;
      }
      for (int k = 0; k < 4; ++k) {  // subtract the left part's k-th derivative at t = 1
        for (int a = k; a < 4; ++a) {
          double falling = 1.0;
          for (int f = 0; f < k; ++f) falling *= a - f;
          right[k] -= p[a] * falling;
        }
      }
      for (int j = 0; j < 4; ++j) {
        double b = 0;
        for (int k = 0; k < 4; ++k) b += inverse[j][k] * right[k];
        p[4 + j] = b;
      }
      for (int k = 0; k < kCoefficients; ++k) table_[i][k * kGapDerivatives + m] = p[k];
    }
  }
}

const GapFunction& GapFunction::shared() {
  static const GapFunction function;
  return function;
}

GapValues GapFunction::series(double w, int count) const {
  GapValues values{};
  values[0] = std::numbers::pi * (0.5 * w - seriesConstant_);
  if (count > 1) values[1] = 0.5 * std::numbers::pi;
  for (int n = 0; n < kTerms && zeros_[n] * w < kNegligibleExponent; ++n) {
    double term = std::numbers::pi * residues_[n] * std::exp(-zeros_[n] * w);
    for (int m = 0; m < count; ++m) {
      values[m] += term;
      term *= -zeros_[n];
    }
  }
  return values;
}

template <int Count>
void GapFunction::sumPolynomials(const Interval& p, double t, GapValues& values) {
  for (int m = 0; m < Count; ++m) values[m] = p[(kCoefficients - 1) * kGapDerivatives + m];
  for (int k = kCoefficients - 2; k >= 0; --k) {
    for (int m = 0; m < Count; ++m) values[m] = values[m] * t + p[k * kGapDerivatives + m];
  }
}

GapValues GapFunction::at(double w, int count) const {
  const double a = std::fabs(w);
  GapValues values{};
  if (a < kReach) {
    const double u = a * (kIntervals / kReach);
    const int i = std::min(static_cast<int>(u), kIntervals - 1);
    const double t = u - i;
    // A fixed count of polynomials lets the compiler run their Horner schemes side by side.
    switch (count) {
      case 3:
        sumPolynomials<3>(table_[i], t, values);
        break;
      case 4:
        sumPolynomials<4>(table_[i], t, values);
        break;
      case 5:
        sumPolynomials<5>(table_[i], t, values);
        break;
      case 6:
        sumPolynomials<6>(table_[i], t, values);
        break;
      default:
        sumPolynomials<kGapDerivatives>(table_[i], t, values);
        break;
    }
  } else {
    values = series(a, count);
  }
  if (w < 0) {  // q is even: its odd derivatives change sign
    for (int m = 1; m < kGapDerivatives; m += 2) values[m] = -values[m];
  }
  return values;
}

}  // namespace crtbeam::physical
