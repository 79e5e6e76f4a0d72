// The design-file reader: any text as a design file (TOML) and as a run's JSON summary. It
// answers a design or a message, never undefined behaviour, a failed assertion or a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "service/design_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crtbeam::service;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& read : {readDesignFileText(text, "d.toml"), readSummaryDesignText(text, "s.json")}) {
    if (const auto* texts = std::get_if<DesignTexts>(&read)) (void)designOf(*texts);
  }
  return 0;
}
