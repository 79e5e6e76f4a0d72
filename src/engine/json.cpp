#include "engine/json.hpp"

#include <array>
#include <cmath>

namespace crtbeam::engine {

namespace {

void appendNumber(std::string& out, double value, Precision precision) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // nlohmann-json's own shortest form (grisu2, with its choice between fixed and exponent
  // notation), for the float when the number is one, else for the double.
  std::array<char, 64> buffer{};
  char* end = nullptr;
  const auto narrow = static_cast<float>(value);
  if (precision == Precision::Float && static_cast<double>(narrow) == value) {
    end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), narrow);
  } else {
    end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  }
  out.append(buffer.data(), end);
}

void appendIndent(std::string& out, int indent, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
}

void append(std::string& out, const Json& value, Precision precision, int indent, int level) {
  switch (value.type()) {
    case Json::value_t::object:
    case Json::value_t::array: {
      const bool object = value.is_object();
      if (value.empty()) {
        out += object ? "{}" : "[]";
        return;
      }
      out += object ? '{' : '[';
      bool first = true;
      for (auto item = value.begin(); item != value.end(); ++item) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) appendIndent(out, indent, level + 1);
        if (object) {
          out += Json(item.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
          out += indent >= 0 ? ": " : ":";
        }
        append(out, item.value(), precision, indent, level + 1);
      }
      if (indent >= 0) appendIndent(out, indent, level);
      out += object ? '}' : ']';
      return;
    }
    case Json::value_t::number_float:
      appendNumber(out, value.get<double>(), precision);
      return;
    default:
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string jsonText(const Json& value, Precision precision, int indent) {
  std::string out;
  append(out, value, precision, indent, 0);
  return out;
}

Json warningJson(const Warning& warning) {
  Json json = {{"kind", warning.kind}, {"Z", warning.Z}, {"value", warning.value}};
  if (warning.pass != 0) json["pass"] = warning.pass;
  return json;
}

}  // namespace crtbeam::engine
