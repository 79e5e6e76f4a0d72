// The physical constants of the physical column, CODATA 2018 (NIST, "The 2018 CODATA
// Recommended Values of the Fundamental Physical Constants", SP 961, May 2019), in SI units.
// e, c and k are exact since the 2019 redefinition of the SI; m, eps0 and mu0 are measured.
#pragma once

namespace crtbeam::physical {

inline constexpr double kElementaryCharge = 1.602176634e-19;          // e, C (exact)
inline constexpr double kElectronMass = 9.1093837015e-31;             // m, kg
inline constexpr double kSpeedOfLight = 299792458.0;                  // c, m/s (exact)
inline constexpr double kVacuumPermittivity = 8.8541878128e-12;       // eps0, F/m
inline constexpr double kVacuumPermeability = 1.25663706212e-6;       // mu0, N/A^2
inline constexpr double kBoltzmann = 1.380649e-23;                    // k, J/K (exact)

// The electron's charge-to-mass ratio e/m, C/kg.
inline constexpr double kEta = kElementaryCharge / kElectronMass;
// The relativistic correction per volt, e/(2 m c^2), 1/V: U* = U (1 + kEpsilonR U).
inline constexpr double kEpsilonR =
    kElementaryCharge / (2.0 * kElectronMass * kSpeedOfLight * kSpeedOfLight);

// The relativistically corrected potential U* of an electron accelerated through U volts.
constexpr double correctedPotential(double U) { return U * (1.0 + kEpsilonR * U); }

}  // namespace crtbeam::physical
