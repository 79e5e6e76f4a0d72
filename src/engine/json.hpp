// The text of the JSON values of the summaries and records. nlohmann-json writes a double as
// the shortest text of the double, so a float of the classic model, widened, would come out as
// 0.0010999999940395355 rather than 0.0011. jsonText writes the document as nlohmann-json does
// (the same layout, escapes and number forms), except that under Float every number that is a
// float is written as the shortest text of that float, in nlohmann-json's float form; a number
// that is no float (a double of the document's own) keeps its double text, so nothing is lost.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "engine/model.hpp"

namespace crtbeam::engine {

// indent < 0: on one line, without blanks; otherwise members and elements one to a line,
// indented by indent blanks a level. A number that is no finite number is null; text that is no
// UTF-8 has its faulty bytes replaced by U+FFFD.
std::string jsonText(const Json& value, Precision precision, int indent = -1);

// A number as jsonText writes it in a document of the given precision (null when it is no
// finite number), for writers that make a document's text without its value.
void appendJsonNumber(std::string& out, double value, Precision precision);

// A document emptied without allocating: nlohmann-json's destructor first allocates a list as
// long as the document's largest array or object, which where memory has run short fails
// inside a destructor and ends the process. Its arrays and objects are emptied from the back,
// the deepest first, so that each value destroyed holds nothing; value is left empty.
void releaseJson(Json& value) noexcept;
// Releases a document when it goes out of scope, before the document itself (declared after
// it), whether the scope ends normally or by an exception.
class JsonRelease {
 public:
  explicit JsonRelease(Json& value) : value_(value) {}
  ~JsonRelease() { releaseJson(value_); }
  JsonRelease(const JsonRelease&) = delete;
  JsonRelease& operator=(const JsonRelease&) = delete;

 private:
  Json& value_;
};

// A model's tables as the programs show them: its name, title, precision, default lens
// position, its inputs (name, symbol, unit, meaning, start, low, high and whether each end is
// included, keys, choices, precision, the values that make a column), its figures (name,
// unit, meaning, kind "number" or "flag", precision) and the figures a picture shows first
// (spot, excitation).
Json modelJson(const Model& model);

// A figure's value as every record and report writes it: a number, true or false for a flag,
// null where it does not apply.
Json figureJson(const FigureSpec& figure, std::optional<double> value);

// A design warning as every summary and record writes it: its kind, pass (where the model has
// passes), Z and value.
Json warningJson(const Warning& warning);
// The same with the name of the input it is about, for a warning of an input ("input").
Json warningJson(const Warning& warning, const Model& model);

}  // namespace crtbeam::engine
