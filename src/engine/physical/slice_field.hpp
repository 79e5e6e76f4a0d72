// The beam's own field in slices: in each plane of a set, Gauss's law for the charge per
// length and the current that the rays enclose at each radius (the beam taken as long and
// round there, moving forward). The enclosed charge and current are kept at the radii that
// enclose equal shares of the plane's current and follow natural cubic splines in r^2 between
// them (the density continuous); between the planes every node's values follow natural cubic
// splines in z. So the force a ray feels is smooth along it, and a trace's steps need neither
// stop at the planes nor at the shares. The outward force on an electron at r moving along the
// axis at vz is
//   F = e / (2 pi eps0 r) * (lambda(r) - vz I(r) / c^2),
// the electric repulsion less the attraction of the beam's own magnetic field.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace crtbeam::physical {

// A ray in one plane, as the slices take it: |r| (m; negative where the ray did not reach the
// plane) and 1 / vz (s/m).
struct SliceSample {
  double radius = -1;
  double inverseVz = 0;
};

class SliceField {
 public:
  static constexpr int kMaxShares = 256;

  // No field: no force anywhere.
  SliceField() = default;

  // A uniform round beam (the KV envelope's) of radius R_k at each plane z_k, with the current
  // I and the electrons' axial speed v_k there. magnetic: the beam's magnetic field beside its
  // electric one (off in the motion without relativity).
  static SliceField uniformBeam(std::span<const double> planes, std::span<const double> radius,
                                std::span<const double> speed, double current, int shares,
                                bool magnetic);

  // The field from the rays: each plane built on its own (planes may be built on several
  // threads at once) from the samples of every ray there and the rays' currents, which leaves
  // in `sorted` the rays that reached the plane, by radius; then finish() once.
  SliceField(std::vector<double> planes, int shares, bool magnetic);
  struct SortedRay {
    double radius, inverseVz, current;
  };
  void buildPlane(std::size_t k, std::span<const SliceSample> samples,
                  std::span<const double> currents, std::vector<SortedRay>& sorted);
  void finish();

  bool empty() const { return planes_.empty(); }
  // The outward force on an electron at radius r >= 0 in the plane z moving at vz, N.
  double force(double r, double z, double vz) const { return Reader(*this).force(r, z, vz); }

  // The same along one ray, which asks at planes near the last: it keeps the last interval.
  class Reader {
   public:
    explicit Reader(const SliceField& field) : field_(&field) {}
    double force(double r, double z, double vz) const;

   private:
    const SliceField* field_;
    mutable std::size_t interval_ = 0;
  };

  std::span<const double> planes() const { return planes_; }
  int shares() const { return shares_; }

 private:
  // What a plane keeps of each node, from the axis out: r^2 (m^2), the enclosed charge per
  // length (C/m) and current (A), and the second derivatives of those two in r^2.
  enum Field : std::size_t { kR2, kCharge, kCurrent, kChargeCurvature, kCurrentCurvature };
  static constexpr std::size_t kFields = 5;
  std::size_t nodes() const { return static_cast<std::size_t>(shares_) + 1; }
  // The nodes' values of one field in plane k (of the values, or their second derivatives in z).
  double* row(std::vector<double>& v, std::size_t k, Field f) const {
    return &v[(k * kFields + f) * nodes()];
  }
  const double* row(const std::vector<double>& v, std::size_t k, Field f) const {
    return &v[(k * kFields + f) * nodes()];
  }
  void splineInRadius(std::size_t k);
  std::vector<double> planes_;
  int shares_ = 0;
  bool magnetic_ = true;
  // [plane][field][node], and their second derivatives in z
  std::vector<double> node_, curvature_;
};

}  // namespace crtbeam::physical
