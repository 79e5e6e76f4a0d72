/*
 * Holds a fixed table of quantities that two models share, with the place to find each value in
 * either model and a line on how the meanings differ. The table has names but no values, so a
 * caller looks each value up by kind and name.
 */
#include "service/model_pairs.hpp"

namespace crtbeam::service {

namespace {

// Being constexpr, these two let the table below be a compile-time constant.
constexpr PairSource figure(std::string_view name) { return {PairSource::Figure, name}; }
constexpr PairSource input(std::string_view name) { return {PairSource::Input, name}; }

// Each row gives the classic source first, then the physical one. The kinds may differ within a
// row: the throw is a figure of the classic model but the input Lscreen of the physical one. The
// names are plain text that the compiler does not check against the models.
constexpr QuantityPair kPairs[] = {
    {"coil's ampere-turns", figure("NI"), figure("NI"),
     "classic: the thin lens of radius Rm that turns the beam to its own waist; physical: "
     "solved so that the beam's waist lies on the screen at Lscreen"},
    {"spot radius", figure("minRadius"), figure("spot"),
     "classic: the envelope's radius at its waist; physical: the envelope's edge, spherical and "
     "chromatic aberration in quadrature, on the screen"},
    {"screen Z", figure("screenZ"), figure("screenZ"),
     "classic: the beam's waist, wherever it falls; physical: the lens plus Lscreen, as given"},
    {"throw, lens to screen", figure("throw"), input("Lscreen"),
     "classic: computed, screenZ - lensZ (Lscreen serves only its first estimates); physical: "
     "the input Lscreen"},
    {"beam radius at the lens", input("Rx"), figure("lensRadius"),
     "classic: the input Rx, which starts its second pass; physical: computed, the envelope's "
     "edge at the coil's centre"},
    {"lens Z", figure("lensZ"), {PairSource::Lens, "lens"},
     "classic: the stored row of its first pass that takes the typed Z; physical: the typed Z"},
    {"cathode radius Rk", figure("Rk"), figure("Rk"),
     "the same quantity, R0 / sin of the gun's half-angle: the classic model takes the angle "
     "from its table, the physical model solves the spherical diode"},
    {"anode radius Ra", figure("Ra"), figure("Ra"),
     "the same quantity: the classic model's is Y0 / sin of the half-angle, the physical "
     "model's Rk / RkRa"},
};

}  // namespace

// The span points into the constant table, so it stays valid for the whole program.
std::span<const QuantityPair> modelPairs() { return kPairs; }

}  // namespace crtbeam::service
