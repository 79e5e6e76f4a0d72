// The quantities that the classic and the physical model both give, each with where its value
// comes from in each model (a figure, an input or the lens position) and, in one line, what it
// means differently in each: what `crtbeam run --model both` and the design page's comparison
// of two designs of different models show beside the two values.
#pragma once

#include <span>
#include <string_view>

namespace crtbeam::service {

struct PairSource {
  enum Kind { Figure, Input, Lens } kind = Figure;
  std::string_view name;
};

struct QuantityPair {
  std::string_view what;  // "coil's ampere-turns"
  PairSource classic, physical;
  std::string_view differs;  // what each model means by it, one line
};

std::span<const QuantityPair> modelPairs();

}  // namespace crtbeam::service
