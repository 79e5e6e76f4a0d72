/*
 * Writes Json values as text and builds the Json of a model's tables, figures and warnings.
 * jsonText hands a value to a Writer, which walks it recursively and appends to one string;
 * floating numbers go through appendJsonNumber, where the document's precision decides their
 * digits. The builders store plain doubles, so the short text of a float arises only when the
 * document is written. releaseJson is separate from this: it takes a document apart in place.
 */
#include "engine/json.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace crtbeam::engine {

void appendJsonNumber(std::string& out, double value, Precision precision) {
  // JSON has no form for NaN or the infinities, and to_chars expects a finite number, so they
  // leave here first.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // nlohmann-json's own shortest form (grisu2, with its choice between fixed and exponent
  // notation), for the float when the number is one, else for the double.
  std::array<char, 64> buffer{};
  char* end = nullptr;
  // A number counts as a float when rounding changes nothing: 0.5 does, while the double 0.1 would
  // become 0.10000000149011612 and so keeps its double text.
  if (precision == Precision::Float && roundTo(Precision::Float, value) == value) {
    end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                     static_cast<float>(value));
  } else {
    end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  }
  // to_chars writes no terminating zero; the end it returns bounds the text.
  out.append(buffer.data(), end);
}

namespace {

void appendIndent(std::string& out, int indent, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
}

// Text that nlohmann-json writes as it stands between quotes: printable ASCII but the quote
// and the backslash.
bool plainText(std::string_view text) {
  // Bytes from 0x80 up fail whether char is signed (negative, so below 0x20) or unsigned (above
  // 0x7e), so text beyond ASCII goes to the serializer, which checks its UTF-8.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
}

using Serializer = nlohmann::detail::serializer<Json>;

// The document's text into out: numbers by appendJsonNumber, plain texts directly, everything else
// (escaped texts, integers, flags, null) by nlohmann-json's own serializer, writing into out.
class Writer {
 public:
  // The serializer's adapter appends to the same string as out_, so the pieces of both land in the
  // order they are written. out must outlive the Writer.
  Writer(std::string& out, Precision precision, int indent)
      : out_(out),
        precision_(precision),
        indent_(indent),
        serializer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                    Json::error_handler_t::replace) {}

  // level is the depth of value itself: its closing bracket is indented by level, its members by
  // level + 1. With indent 2, [1] at level 0 puts the 1 after two blanks and the closing bracket
  // at the start of its line. The recursion goes as deep as the document is nested.
  void write(const Json& value, int level) {
    switch (value.type()) {
      case Json::value_t::object:
      case Json::value_t::array: {
        const bool object = value.is_object();
        if (value.empty()) {
          out_ += object ? "{}" : "[]";
          return;
        }
        out_ += object ? '{' : '[';
        bool first = true;
        for (auto item = value.begin(); item != value.end(); ++item) {
          if (!first) out_ += ',';
          first = false;
          if (indent_ >= 0) appendIndent(out_, indent_, level + 1);
          // key() is valid only for an object's iterator; on an array it throws.
          if (object) {
            text(item.key());
            out_ += indent_ >= 0 ? ": " : ":";
          }
          write(item.value(), level + 1);
        }
        if (indent_ >= 0) appendIndent(out_, indent_, level);
        out_ += object ? '}' : ']';
        return;
      }
      case Json::value_t::number_float:
        appendJsonNumber(out_, value.get<double>(), precision_);
        return;
      case Json::value_t::string:
        text(value.get_ref<const std::string&>());
        return;
      default:
        serializer_.dump(value, false, false, 0);
        return;
    }
  }

 private:
  void text(const std::string& text) {
    if (plainText(text)) {
      out_ += '"';
      out_ += text;
      out_ += '"';
    } else {
      serializer_.dump(Json(text), false, false, 0);
    }
  }

  std::string& out_;
  Precision precision_;
  int indent_;
  Serializer serializer_;
};

}  // namespace

std::string jsonText(const Json& value, Precision precision, int indent) {
  std::string out;
  Writer(out, precision, indent).write(value, 0);
  return out;
}

void releaseJson(Json& value) noexcept {
  // Only arrays and objects are taken apart; other values stay as they are, since they hold no
  // further values. Each child is emptied before it is removed, so its destructor finds nothing to
  // list.
  if (value.is_array()) {
    Json::array_t& array = *value.get_ptr<Json::array_t*>();
    while (!array.empty()) {
      releaseJson(array.back());
      array.pop_back();
    }
  } else if (value.is_object()) {
    Json::object_t& object = *value.get_ptr<Json::object_t*>();
    while (!object.empty()) {
      const auto last = std::prev(object.end());
      releaseJson(last->second);
      object.erase(last);
    }
  }
}

namespace {

std::string_view precisionName(Precision precision) {
  return precision == Precision::Float ? "float" : "double";
}

}  // namespace

Json modelJson(const Model& model) {
  Json inputs = Json::array();
  for (const InputSpec& input : model.inputs()) {
    Json choices = Json::array();
    for (const Choice& choice : input.choices) choices.push_back(choice.name);
    // A braced list becomes an object only when every element is a pair that starts with a string;
    // an element of another shape would turn the whole list into an array.
    inputs.push_back({{"name", input.name},
                      {"symbol", input.symbol},
                      {"unit", input.unit},
                      {"meaning", input.meaning},
                      {"start", input.start},
                      {"low", input.range.low},
                      {"high", input.range.high},
                      {"lowIncluded", input.range.lowIncluded},
                      {"highIncluded", input.range.highIncluded},
                      {"keys", std::vector<double>(input.keys.begin(), input.keys.end())},
                      {"choices", choices},
                      {"precision", precisionName(input.precision)},
                      {"column", {{"low", input.column.low},
                                  {"high", input.column.high},
                                  {"lowIncluded", input.column.lowIncluded},
                                  {"highIncluded", input.column.highIncluded},
                                  {"condition", input.columnCondition}}}});
    // For an input without an automatic value the two members are left out, not null, so a reader
    // must test for them.
    if (input.hasAutomatic()) {
      inputs.back()["automatic"] = input.automatic;
      inputs.back()["automaticWord"] = input.automaticWord;
    }
  }
  Json figures = Json::array();
  for (const FigureSpec& figure : model.figures()) {
    figures.push_back({{"name", figure.name},
                       {"unit", figure.unit},
                       {"meaning", figure.meaning},
                       {"kind", figure.kind == FigureKind::Flag ? "flag" : "number"},
                       {"precision", precisionName(figure.precision)}});
  }
  return {{"name", model.name()},
          {"title", model.title()},
          {"precision", precisionName(model.precision())},
          {"defaultLens", model.defaultLens()},
          {"inputs", inputs},
          {"figures", figures},
          {"spot", model.roles().spot},
          {"excitation", model.roles().excitation}};
}

Json figureJson(const FigureSpec& figure, std::optional<double> value) {
  if (!value) return nullptr;
  if (figure.kind == FigureKind::Flag) return *value != 0;
  return *value;
}

Json warningJson(const Warning& warning) {
  Json json = {{"kind", warning.kind}, {"Z", warning.Z}, {"value", warning.value}};
  // Pass 0 stands for no pass, and the member is then left out.
  if (warning.pass != 0) json["pass"] = warning.pass;
  return json;
}

Json warningJson(const Warning& warning, const Model& model) {
  Json json = warningJson(warning);
  const auto inputs = model.inputs();
  // input is an index into the model's inputs; a negative one, or one beyond the table, adds no
  // name.
  if (warning.input >= 0 && static_cast<std::size_t>(warning.input) < inputs.size()) {
    json["input"] = inputs[static_cast<std::size_t>(warning.input)].name;
  }
  return json;
}

}  // namespace crtbeam::engine
