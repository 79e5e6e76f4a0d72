// The command line's number reader: a number as --lens, --set and --vary read it, in both
// precisions, and the settings and varied quantities made of it. A text is a number or a
// message, never undefined behaviour or a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/models.hpp"
#include "service/input_settings.hpp"
#include "sweep/sweep_grid.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crtbeam;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const engine::Precision precision : {engine::Precision::Float, engine::Precision::Double}) {
    (void)service::readNumber(text, precision);
    // with a unit of each dimension, and of none
    for (const std::string_view unit : {"m", "V", "A/m2", "K", "T", ""}) {
      (void)service::readQuantity(text, unit, precision);
    }
  }
  for (const std::string_view name : {"classic", "physical"}) {
    const auto found = engine::findModel(name);
    const auto* model = std::get_if<const engine::Model*>(&found);
    if (!model) continue;
    engine::Design design(**model);
    (void)service::applySettings(design, {text});
    (void)sweep::parseVary(text, **model);
  }
  return 0;
}
