// The paraxial envelope of a round KV beam in the Larmor frame, relativistic, with both fields
// everywhere: R'' = -U'(1+2erU)/(2U*) R' - U''(1+2erU)/(4U*) R - eta B^2/(8U*) R + K/R +
// (eps^2 + (p_theta/p)^2)/R^3, p_theta the canonical angular momentum of the edge electron
// (the cathode's flux, proportional to NI). Several excitations NI are traced together (the
// fields evaluated once per plane for all), each optionally with its first and second
// variations dR/dNI and d2R/dNI^2. A beam-limiting aperture cuts each member where it stands.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "engine/physical/axial_table.hpp"
#include "engine/physical/ode.hpp"
#include "engine/physical/paraxial.hpp"

namespace crtbeam::physical {

// The units the integrator measures its error in: radii in rho, slopes in sigma, excitations
// in nu (the state is R/rho, R'/sigma, (dR/dNI) nu/rho, ...).
struct EnvelopeScales {
  double radius = 1e-3;  // rho, m
  double slope = 1e-2;   // sigma
  double excitation = 1000;  // nu, A
};

// One member of the envelope at a plane, in physical units.
struct EnvelopePoint {
  double R = 0, dR = 0;    // m, slope
  double S = 0, dS = 0;    // dR/dNI (m/A) and its slope
  double T = 0, dT = 0;    // d2R/dNI^2 (m/A^2) and its slope
};

// A beam-limiting aperture: the part of the beam beyond `radius` in the plane Z ends on it.
struct Aperture {
  double Z = 0;       // m
  double radius = 0;  // m
};

// What an aperture leaves of a member's beam: the fraction rho = a/R of its radius (1 where the
// aperture is the wider), with its first two derivatives in NI (R at the aperture depends on
// NI where the coil's field reaches it). The current, the perveance and the thermal emittance
// squared scale as rho^2, the flux term as rho^4 (the edge electron of the cut beam started at
// rho R0, and its p_theta scales as rho^2).
struct BeamCut {
  double rho = 1, dRho = 0, d2Rho = 0;
  double transmission() const { return rho * rho; }
};

// The member as the beam's radius |R| with its slope and variations: a trace may step through
// a narrow waist onto the far side of the axis (where the space charge and the emittance hold
// it off over a length too short for the step control to see), and the envelope equation,
// odd in R, goes on there as the mirror image of the beam.
inline EnvelopePoint radiusOf(EnvelopePoint e) {
  if (e.R < 0) {
    e.R = -e.R;
    e.dR = -e.dR;
    e.S = -e.S;
    e.dS = -e.dS;
    e.T = -e.T;
    e.dT = -e.dT;
  }
  return e;
}

// The coefficients of the paraxial equations at the planes a trace asks for, in the order
// asked. A trace on fixed steps asks for the planes of the accepted steps of the adaptive trace
// that chose them (t + c_i dt, to the last bits of dt as a difference of the step's ends), in
// the same order, with those of the rejected tries in between: it reads them back, passing
// over the rejected ones, instead of working them out again.
class FieldTape {
 public:
  void rewind() { next_ = 0; }
  template <class Compute>
  ParaxialCoefficients at(double z, Compute&& compute) {
    // A rejected try of dopri5 asks for six planes; a few in a row are passed over.
    constexpr std::size_t kLookAhead = 24;
    const std::size_t last = std::min(entries_.size(), next_ + kLookAhead);
    const double close = 1e-14 * (std::abs(z) + 1e-3);  // m: a few units in the last place
    for (std::size_t k = next_; k < last; ++k) {
      if (std::abs(entries_[k].z - z) <= close) {
        next_ = k + 1;
        return entries_[k].coefficients;
      }
    }
    const ParaxialCoefficients c = compute();
    if (next_ == entries_.size()) {  // recording
      entries_.push_back({z, c});
      ++next_;
    }
    return c;
  }

 private:
  struct Entry {
    double z;
    ParaxialCoefficients coefficients;
  };
  std::vector<Entry> entries_;
  std::size_t next_ = 0;
};

template <std::size_t M, int Order>
class EnvelopeSystem {
 public:
  static_assert(Order >= 0 && Order <= 2);
  static constexpr std::size_t kPerMember = 2 * (Order + 1);
  using State = std::array<double, M * kPerMember>;

  // With a table, the fields come from it where it covers the plane; with a tape, through it
  // (for traces on fixed steps).
  EnvelopeSystem(const ColumnFields& fields, const BeamFactors& beam,
                 const std::array<double, M>& NI, const EnvelopeScales& scales,
                 const AxialTable* table = nullptr, FieldTape* tape = nullptr)
      : fields_(&fields), beam_(beam), NI_(NI), scales_(scales), table_(table), tape_(tape) {
    // The state's units as factors, so that the right-hand side divides by nothing but R.
    const double rho = scales.radius, sigma = scales.slope, nu = scales.excitation;
    perSigma_ = 1.0 / sigma;
    sigmaPerRho_ = sigma / rho;
    rhoPerNu_ = rho / nu;
    sigmaPerNu_ = sigma / nu;
    nuPerSigma_ = nu / sigma;
    rhoPerNu2_ = rho / (nu * nu);
    sigmaPerNu2_ = sigma / (nu * nu);
    nu2PerSigma_ = nu * nu / sigma;
  }

  // Every member starting at radius R with slope dR (the variations start at 0).
  State start(double R, double dR) const {
    State x{};
    for (std::size_t i = 0; i < M; ++i) {
      x[i * kPerMember] = R / scales_.radius;
      x[i * kPerMember + 1] = dR / scales_.slope;
    }
    return x;
  }

  EnvelopePoint member(const State& x, std::size_t i) const {
    const double* m = &x[i * kPerMember];
    EnvelopePoint p;
    p.R = m[0] * scales_.radius;
    p.dR = m[1] * scales_.slope;
    if constexpr (Order >= 1) {
      p.S = m[2] * scales_.radius / scales_.excitation;
      p.dS = m[3] * scales_.slope / scales_.excitation;
    }
    if constexpr (Order >= 2) {
      const double nu2 = scales_.excitation * scales_.excitation;
      p.T = m[4] * scales_.radius / nu2;
      p.dT = m[5] * scales_.slope / nu2;
    }
    return p;
  }

  void setMember(State& x, std::size_t i, const EnvelopePoint& p) const {
    double* m = &x[i * kPerMember];
    m[0] = p.R / scales_.radius;
    m[1] = p.dR / scales_.slope;
    if constexpr (Order >= 1) {
      m[2] = p.S * scales_.excitation / scales_.radius;
      m[3] = p.dS * scales_.excitation / scales_.slope;
    }
    if constexpr (Order >= 2) {
      const double nu2 = scales_.excitation * scales_.excitation;
      m[4] = p.T * nu2 / scales_.radius;
      m[5] = p.dT * nu2 / scales_.slope;
    }
  }

  // Every member through an aperture of radius a: a beam wider than it leaves at R = a with the
  // slope R' a/R of the ray through its edge (a laminar beam), its variations following.
  void cut(State& x, double a) {
    for (std::size_t i = 0; i < M; ++i) {
      const EnvelopePoint p = radiusOf(member(x, i));
      if (!(p.R > a)) {
        cuts_[i] = {};
        setMember(x, i, p);
        continue;
      }
      const double R = p.R, rho = a / R;
      BeamCut c;
      c.rho = rho;
      c.dRho = -rho * p.S / R;
      c.d2Rho = -rho * p.T / R + 2.0 * rho * p.S * p.S / (R * R);
      // g = R'/R and its variations.
      const double g = p.dR / R;
      const double g1 = p.dS / R - p.dR * p.S / (R * R);
      const double g2 = p.dT / R - 2.0 * p.dS * p.S / (R * R) - p.dR * p.T / (R * R) +
                        2.0 * p.dR * p.S * p.S / (R * R * R);
      cuts_[i] = c;
      setMember(x, i, {a, a * g, 0.0, a * g1, 0.0, a * g2});
    }
  }
  const BeamCut& cutOf(std::size_t i) const { return cuts_[i]; }
  void uncut() { cuts_.fill({}); }

  ParaxialCoefficients coefficients(double z) const {
    if (tape_) return tape_->at(z, [&] { return fieldCoefficients(z); });
    return fieldCoefficients(z);
  }

  ParaxialCoefficients fieldCoefficients(double z) const {
    if (table_ && table_->covers(z)) return AxialTable::forBeam(table_->at(z), beam_);
    const AxialPotential u = fields_->paraxial(z);
    const AxialInduction b = fields_->induction(z);
    return paraxialCoefficients(fields_->epsilonR, u.U, u.dU, u.d2U, b.B, beam_);
  }

  void operator()(const State& x, State& dxdt, double z) const {
    const ParaxialCoefficients c = coefficients(z);
    const double radiusPerSlope = sigmaPerRho_;
    for (std::size_t i = 0; i < M; ++i) {
      const double* m = &x[i * kPerMember];
      double* d = &dxdt[i * kPerMember];
      const double NI = NI_[i];
      const double R = m[0] * scales_.radius;
      const double dR = m[1] * scales_.slope;
      // The beam's own terms K/R and E/R^3 (E = eps^2 + NI^2 (p_theta/p)^2 per ampere-turn
      // squared) as the aperture leaves them: K and eps^2 scale as rho^2, the flux as rho^4.
      // (Without a cut, rho = 1 and its derivatives 0: the same sums with less work.)
      const BeamCut& cut = cuts_[i];
      const bool whole = cut.rho == 1 && cut.dRho == 0 && cut.d2Rho == 0;
      const double rho = cut.rho, rho2 = whole ? 1.0 : rho * rho;
      const double K = whole ? c.perveance : c.perveance * rho2;
      const double flux = whole ? c.flux2 : c.flux2 * rho2 * rho2;
      const double E = (whole ? c.emittance2 : c.emittance2 * rho2) + NI * NI * flux;
      // One division (none for a beam without either, whose envelope is a ray that may cross
      // the axis).
      const bool beam = (K != 0 || E != 0 || c.flux2 != 0) && R != 0;
      const double inverse = beam ? 1.0 / R : 0.0, inverse2 = inverse * inverse;
      const double spaceCharge = K * inverse;
      const double emittance = E * inverse * inverse2;
      const double lens = c.electric + NI * NI * c.magnetic;
      d[0] = m[1] * radiusPerSlope;
      d[1] = (-c.damping * dR - lens * R + spaceCharge + emittance) * perSigma_;
      if constexpr (Order >= 1) {
        // The variational equations: the envelope equation differentiated with respect to NI,
        // K and E depending on NI through rho and E through NI^2 besides.
        const double S = m[2] * rhoPerNu_;
        const double dS = m[3] * sigmaPerNu_;
        const double rho1 = cut.dRho, rho3 = rho2 * rho;
        const double K1 = whole ? 0.0 : c.perveance * 2.0 * rho * rho1;
        const double E1 = whole ? 2.0 * NI * flux
                                : c.emittance2 * 2.0 * rho * rho1 + 2.0 * NI * flux +
                                      NI * NI * c.flux2 * 4.0 * rho3 * rho1;
        const double stiffness = -lens - (spaceCharge + 3.0 * emittance) * inverse;
        const double drive = whole ? E1 * inverse * inverse2 : K1 * inverse + E1 * inverse * inverse2;
        const double d2S = -c.damping * dS + stiffness * S - 2.0 * NI * c.magnetic * R + drive;
        d[2] = m[3] * radiusPerSlope;
        d[3] = d2S * nuPerSigma_;
        if constexpr (Order >= 2) {
          const double T = m[4] * rhoPerNu2_;
          const double dT = m[5] * sigmaPerNu2_;
          const double rhoRho = rho1 * rho1 + rho * cut.d2Rho;  // (rho^2)''/2
          const double K2 = c.perveance * 2.0 * rhoRho;
          const double flux1 = c.flux2 * 4.0 * rho3 * rho1;
          const double flux2 = c.flux2 * (12.0 * rho2 * rho1 * rho1 + 4.0 * rho3 * cut.d2Rho);
          const double E2 = c.emittance2 * 2.0 * rhoRho + 2.0 * flux + 4.0 * NI * flux1 +
                            NI * NI * flux2;
          const double curvature = (2.0 * spaceCharge + 12.0 * emittance) * inverse2;
          const double cross = -(K1 * inverse2 + 3.0 * E1 * inverse2 * inverse2);
          const double d2T = -c.damping * dT + stiffness * T + curvature * S * S -
                             4.0 * NI * c.magnetic * S - 2.0 * c.magnetic * R +
                             2.0 * cross * S + K2 * inverse + E2 * inverse * inverse2;
          d[4] = m[5] * radiusPerSlope;
          d[5] = d2T * nu2PerSigma_;
        }
      }
    }
  }

 private:
  const ColumnFields* fields_;
  BeamFactors beam_;
  std::array<double, M> NI_;
  EnvelopeScales scales_;
  const AxialTable* table_;
  FieldTape* tape_;
  double perSigma_, sigmaPerRho_, rhoPerNu_, sigmaPerNu_, nuPerSigma_, rhoPerNu2_, sigmaPerNu2_,
      nu2PerSigma_;
  std::array<BeamCut, M> cuts_{};
};

// Integrates x from `from` to `to` through an aperture's plane: piece(x, a, b) integrates from
// a to b (returning its IntegrationEnd), the aperture cuts the system's members at its plane
// (the whole beam up to it, whatever an earlier trace of the system left).
template <class System, class Piece>
IntegrationEnd throughAperture(System& system, typename System::State& x, double from, double to,
                               const std::optional<Aperture>& aperture, Piece&& piece) {
  system.uncut();
  if (aperture && aperture->Z >= from && aperture->Z < to) {
    if (aperture->Z > from) {
      const IntegrationEnd end = piece(x, from, aperture->Z);
      if (end != IntegrationEnd::Reached) return end;
    }
    system.cut(x, aperture->radius);
    from = aperture->Z;
  }
  return piece(x, from, to);
}

}  // namespace crtbeam::physical
