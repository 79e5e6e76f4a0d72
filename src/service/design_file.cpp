/*
 * Reads designs from TOML files and from the JSON summaries of runs, and writes designs back as
 * TOML. Both readers produce DesignTexts, in which the values stay text: they are checked against
 * the model while reading, kept as "name=text" settings, and parsed again when designOf() builds
 * the engine::Design. The model must be known first, because it decides which inputs exist and
 * what they accept. TOML text passes screenTomlText() before the parser, while JSON goes through
 * the events of SummaryReader. mergeDesign() joins the texts of a file with the command line's,
 * which take precedence.
 */
#include "service/design_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "engine/models.hpp"
#include "files/whole_file.hpp"
#include "platform/escaped_text.hpp"
#include "service/input_settings.hpp"
#include "service/name_messages.hpp"

namespace crtbeam::service {

namespace {

// The keys allowed at the top of a design file. readDesignFileText() refuses others and passes
// this list on for the message.
constexpr std::string_view kKeys[] = {"crtbeam", "model", "lens", "inputs"};

// A number of the design file: always with a point or an exponent, so that TOML reads a float.
std::string tomlNumber(engine::Precision precision, double value) {
  std::string text = engine::numberText(precision, value);
  // A text such as "5" becomes "5.0"; "2.5" and "1e-3" already read as floats and stay as they
  // are.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// Escapes the two characters that would end the string or change its meaning. Others are copied as
// they are, so text must hold no line break or other control character.
std::string tomlString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The model a file names; its message otherwise.
std::variant<const engine::Model*, std::string> modelNamed(std::string_view name) {
  const auto found = engine::findModel(name);
  if (const auto* error = std::get_if<std::string>(&found)) return *error;
  return std::get<const engine::Model*>(found);
}

// The text of line `line` (from 1) of text.
std::string_view lineOf(std::string_view text, std::size_t line) {
  // Cuts off line - 1 lines from the front. A line number past the end gives an empty text.
  for (std::size_t k = 1; k < line; ++k) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
  return text.substr(0, text.find('\n'));
}

// The number as the file spells it, from its place in the file (toml++ counts columns in
// characters): digits, sign, point and exponent, the underscores of TOML left out; empty for a
// spelling the command line does not take (hexadecimal, inf, nan).
std::string numberSpelling(std::string_view text, const toml::source_region& source) {
  std::string_view line = lineOf(text, source.begin.line);
  std::size_t at = 0;
  // Moves at from a column in characters to an offset in bytes. Bytes of the form 10xxxxxx
  // continue a UTF-8 character and are stepped over with its first byte, so a two-byte character
  // moves at by 2 for one column.
  for (std::size_t column = 1; column < source.begin.column && at < line.size(); ++column) {
    ++at;
    while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
  }
  // For the line "Ua = 25_000.0 # V" and column 6, at is 5 and the result is "25000.0": the
  // underscore is skipped and the blank ends the number.
  std::string number;
  for (; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '_') continue;
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) {
      // A letter other than e or E means a spelling that is not decimal: "0x1F" stops at 'x' and
      // "inf" at 'i'. The empty result lets readInputValue() say so, where the digits read so far
      // would pass for another number.
      if (std::isalpha(static_cast<unsigned char>(c))) return {};
      break;
    }
    number += c;
  }
  return number;
}

// Reads into texts the value of one input (from a TOML node or a JSON number's text) against
// the model's table; the message otherwise ("inputs.Ua: ...").
std::optional<std::string> readInputValue(const engine::Model& model, std::string_view name,
                                          const std::optional<std::string>& number,
                                          const std::optional<std::string>& string,
                                          DesignTexts& texts) {
  const std::string key = "inputs." + std::string(name);
  const std::optional<std::size_t> input = engine::findInput(model, name);
  if (!input) {
    std::vector<std::string> names;
    for (const engine::InputSpec& spec : model.inputs()) names.emplace_back(spec.name);
    return key + ": " + unknownNameMessage("input of " + std::string(model.title()), name, names,
                                           "inputs");
  }
  const engine::InputSpec& spec = model.inputs()[*input];
  std::string text;
  // A choice needs a string. For other inputs a string is allowed too and goes to readInput(),
  // which deals with units and "auto".
  if (spec.isChoice()) {
    if (!string) return key + ": " + std::string(name) + " is a choice: give its name as a string";
    text = *string;
  } else if (string) {
    text = *string;  // auto, a number with its unit ("4 mm"), or what readInput says of it
  } else {
    // number distinguishes two cases: nullopt when the value is neither number nor string, and an
    // empty text when it is a number that numberSpelling() could not take.
    if (!number) return key + ": " + std::string(name) + " is a number, not a string or a table";
    if (number->empty()) return key + ": " + std::string(name) + " is not a finite decimal number";
    text = *number;
  }
  // value serves the two checks and is then dropped. What is kept is the text, so the spelling in
  // the file reaches the later stages without a round trip through double.
  double value = 0;
  if (auto error = readInput(spec, text, value)) return key + ": " + *error;
  if (auto refused = model.checkInput(*input, value)) return key + ": " + *refused;
  // Reached only when both checks passed, so texts.settings gains entries of known inputs with
  // values the model accepts, as "Ua=25000.0".
  texts.settings.push_back(std::string(name) + "=" + text);
  return std::nullopt;
}

std::optional<std::string> readLens(const engine::Model& model, const std::string& number,
                                    DesignTexts& texts) {
  // As with the inputs, the position is parsed only to check it; the text is what is stored, and
  // designOf() reads it again.
  double position = 0;
  if (auto error = readLensPosition(model, number, position)) return error;
  texts.lens = number;
  return std::nullopt;
}

std::string located(std::string_view name, const toml::source_region& source,
                    const std::string& message) {
  return platform::escapeControlCharacters(name) + ":" + std::to_string(source.begin.line) + ": " +
         message;
}

// An empty error means success. When error is set the returned text may be incomplete, so the
// caller must test error first.
std::string readFileText(const std::string& path, std::string& error) {
  std::string text;
  const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  // When open fails, fstat is not called, so errno still holds the reason from open.
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    error = std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    // Opening a directory for reading succeeds, so it is told apart here to give a plain message
    // before any read.
    error = std::strerror(EISDIR);
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      // A read interrupted by a signal has delivered nothing and is repeated; it is not the end of
      // the file.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error = std::strerror(errno);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      // Tested after each block, so that a pipe or device without a known size cannot fill the
      // memory: the text exceeds the limit by at most one buffer of 4096 bytes.
      if (text.size() > kLargestDesignFile) {
        error = "it is larger than a design file";
        break;
      }
    }
  }
  // Leaves standard input open and skips the -1 of a failed open.
  if (fd > STDIN_FILENO) ::close(fd);
  return text;
}

std::string extensionOf(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // Lower case, so that "A.TOML" is taken like "a.toml".
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// A JSON summary read by the events of nlohmann's parser, which hand over each number as it is
// spelt: the model, the lens position and the inputs.
class SummaryReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // inputs and inputStrings run in parallel: entry k of both belongs to the same input. When the
  // number of an entry is nullopt, its value is the string at the same index.
  struct Found {
    std::optional<std::string> model, lens;
    std::vector<std::pair<std::string, std::optional<std::string>>> inputs;  // number as spelt
    std::vector<std::string> inputStrings;  // for a choice
    std::string wrong;                      // a member of the wrong type
  };
  Found found;
  std::string error;

  // Scalars of a type that no member here takes are passed on with neither number nor text;
  // scalar() then records a wrong type if the place matters.
  bool null() override { return scalar({}, {}); }
  bool boolean(bool) override { return scalar({}, {}); }
  // The parser hands integers over as values, so they are written out again: 25000 gives "25000".
  // A float comes with its own text, which is used unchanged.
  bool number_integer(number_integer_t value) override { return scalar(std::to_string(value), {}); }
  bool number_unsigned(number_unsigned_t value) override {
    return scalar(std::to_string(value), {});
  }
  bool number_float(number_float_t, const string_t& text) override { return scalar(text, {}); }
  bool string(string_t& text) override { return scalar({}, text); }
  bool binary(binary_t&) override { return scalar({}, {}); }
  bool start_object(std::size_t) override {
    // Must come before the push: path() then still names the member that holds this object. After
    // the push it would name a place inside it.
    container();
    frames_.push_back({false, {}});
    return true;
  }
  bool key(string_t& text) override {
    // Replaces the key of the member before, so the last frame names the member being read. When a
    // nested object or array ends, its frame is removed and the parent's key is current again.
    frames_.back().key = text;
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    container();
    frames_.push_back({true, {}});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& exception) override {
    error = "is no JSON (at byte " + std::to_string(position) + "): " + exception.what();
    // Returning false stops the parser; readSummaryDesignText() finds the failure by error not
    // being empty.
    return false;
  }

 private:
  struct Frame {
    bool array;
    std::string key;
  };

  // "inputs.Ua", "lensPosition", "" at the top
  std::string path() const {
    // With the frames "inputs" and "Ua" this gives "inputs.Ua". An element of an array adds "[]",
    // so a string in an array under model is at "model.[]" and is not taken for the model's name.
    std::string joined;
    for (const Frame& frame : frames_) {
      joined += (joined.empty() ? "" : ".") + (frame.array ? std::string("[]") : frame.key);
    }
    return joined;
  }

  void container() {
    const std::string at = path();
    // These places need a plain value, so an object or array there is an error. "inputs" itself is
    // not in the list, being an object in a summary.
    if (at == "model" || at == "lensPosition" || at.starts_with("inputs.")) {
      // The first wrong member is kept, so the message names the earliest one in the text.
      if (found.wrong.empty()) found.wrong = at;
    }
  }

  bool scalar(const std::optional<std::string>& number, const std::optional<std::string>& text) {
    const std::string at = path();
    if (at == "model") {
      if (text) {
        found.model = *text;
      } else if (found.wrong.empty()) {
        found.wrong = at;
      }
    } else if (at == "lensPosition") {
      if (number) {
        found.lens = *number;
      } else if (found.wrong.empty()) {
        found.wrong = at;
      }
    } else if (frames_.size() == 2 && !frames_[0].array && frames_[0].key == "inputs" &&
               !frames_[1].array) {
      // The frames are tested rather than the joined path, because a single top-level key spelt
      // "inputs.Ua" would give the same path. Both vectors grow together here, even for a value of
      // the wrong type, to keep their indices in step.
      found.inputs.emplace_back(frames_[1].key, number);
      found.inputStrings.push_back(text.value_or(""));
      if (!number && !text && found.wrong.empty()) found.wrong = at;
    }
    // Members that match none of the cases are passed over, so a summary may hold results and
    // other data besides the design.
    return true;
  }

  std::vector<Frame> frames_;
};

}  // namespace

std::string designFileText(const engine::Design& design) {
  const engine::Model& model = design.model();
  std::string text = "# A design of crtbeam " CRTBEAM_VERSION
                     ": the model, the lens position (m) and the inputs (SI units)\n";
  text += "crtbeam = \"" CRTBEAM_VERSION "\"\n";
  text += "model = " + tomlString(model.name()) + "\n";
  // The top-level keys must be written before [inputs]: in TOML a key after a table header belongs
  // to that table.
  text += "lens = " + tomlNumber(model.precision(), design.lens()) + "\n\n[inputs]\n";
  const auto inputs = model.inputs();
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const engine::InputSpec& input = inputs[k];
    // The meaning and the unit go on a comment line of their own, which the reader skips; the
    // value below is in the input's SI unit without a suffix.
    text += "# " + std::string(input.meaning) + (input.unit.empty() ? "" : ", " + std::string(input.unit)) + "\n";
    text += std::string(input.name) + " = ";
    // a choice by its name, an input left to the model as "auto"
    text += input.isChoice() || engine::isAutomatic(design.value(k))
                ? tomlString(engine::inputText(input, design.value(k)))
                : tomlNumber(input.precision, design.value(k));
    text += "\n";
  }
  return text;
}

// Whether text is a key as TOML writes it: bare keys (letters, digits, '_', '-') and quoted
// ones joined by dots, with blanks around each; the length of its quoted parts' escapes is not
// judged here (the parser says what is wrong with them).
bool isKeyPath(std::string_view text) {
  // Each turn of the loop takes one key and then needs the end or a dot. For 'a . "b.c"' the first
  // turn takes a and the second the quoted part, whose inner dot does not separate.
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t k = 0;
  for (;;) {
    while (k < text.size() && blank(text[k])) ++k;
    if (k >= text.size()) return false;  // a key missing before a dot or at the end
    const char c = text[k];
    if (c == '"' || c == '\'') {
      std::size_t end = k + 1;
      while (end < text.size() && text[end] != c) end += (c == '"' && text[end] == '\\') ? 2 : 1;
      // Stepping over a backslash and the character after it can carry end past the last byte, so
      // the test is >= and not equality. Between single quotes a backslash is an ordinary
      // character.
      if (end >= text.size()) return false;
      k = end + 1;
    } else {
      const std::size_t start = k;
      while (k < text.size() && (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '_' || text[k] == '-')) ++k;
      // No character of a bare key was found, as in "a..b" or ".a".
      if (k == start) return false;
    }
    while (k < text.size() && blank(text[k])) ++k;
    if (k == text.size()) return true;
    if (text[k] != '.') return false;
    ++k;
  }
}

// Where a key that begins at `from` ends on its line: at the first `stop` outside quotes; npos
// when the line has none.
std::size_t keyEnd(std::string_view text, std::size_t from, char stop) {
  for (std::size_t k = from; k < text.size() && text[k] != '\n'; ++k) {
    const char c = text[k];
    if (c == stop) return k;
    if (c == '"' || c == '\'') {
      // Runs to the closing quote, which the outer loop then steps past, so a stop character in
      // quotes does not count: for '"a=b" = 1' and '=' the result is 6, not 2.
      for (++k; k < text.size() && text[k] != c && text[k] != '\n'; ++k) {
        if (c == '"' && text[k] == '\\') ++k;
      }
      if (k >= text.size() || text[k] == '\n') return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// What keeps a text from the TOML parser: a design file is lines of a table header or of a key,
// '=' and one value (a number, true or false, a text in quotes on its line), each with a
// comment or not. Outside the comments it is ASCII (its names and texts are), and it has no
// control character but tabs. toml++ 3.3 reaches undefined behaviour or fails an assertion on
// some texts beyond that (a name or a string's continued line beginning beyond ASCII, a '[' at
// the end, "[.a]", "a = [},]"): a text screened here never reaches it, and the parser says
// what is wrong with the rest. The place and the reason, or nullopt for a text it may read.
std::optional<std::string> screenTomlText(std::string_view text) {
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line break takes the whole rest, which leaves text empty and ends the
    // loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // The carriage return of a CRLF line end is dropped first; otherwise it would be refused below
    // as a control character.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Line and column count from 1 and the column is in bytes. The caller puts the file name
    // before this text.
    const auto at = [&](std::size_t k, std::string_view what) {
      return std::to_string(number) + ":" + std::to_string(k + 1) + ": " + std::string(what) +
             " (the file is not TOML)";
    };
    // where the comment begins, outside quotes; the bytes before it
    std::size_t comment = line.size();
    // A '#' within quotes belongs to the text: in 'model = "a#b" # note' the second '#' begins the
    // comment.
    for (std::size_t k = 0; k < line.size(); ++k) {
      const char c = line[k];
      if (c == '"' || c == '\'') {
        for (++k; k < line.size() && line[k] != c; ++k) {
          if (c == '"' && line[k] == '\\') ++k;
        }
        // With a quote left open, comment stays at the end of the line, so the whole line counts
        // as content and the checks below say what is wrong with it.
        if (k >= line.size()) break;
      } else if (c == '#') {
        comment = k;
        break;
      }
    }
    for (std::size_t k = 0; k < line.size(); ++k) {
      const auto c = static_cast<unsigned char>(line[k]);
      // Control characters are refused in comments too, whereas characters beyond ASCII are
      // refused just before the comment.
      if (c == 0 || (c < 0x20 && c != '\t') || c == 0x7f) return at(k, "a control character");
      if (c >= 0x80 && k < comment) return at(k, "a character beyond ASCII outside a comment");
    }
    const std::string_view body = line.substr(0, comment);
    const auto blankFrom = [&](std::size_t k) { return body.find_first_not_of(" \t", k); };
    const std::size_t first = blankFrom(0);
    if (first == std::string_view::npos) continue;  // blank, or a comment alone
    if (body[first] == '[') {
      // Must be tested before the single '[', which would otherwise take the second bracket as the
      // start of a key.
      if (body.substr(first, 2) == "[[") return at(first, "an array of tables, which a design file does not hold");
      const std::size_t close = keyEnd(body, first + 1, ']');
      if (close == std::string_view::npos) return at(first, "the table header does not end on its line");
      if (!isKeyPath(body.substr(first + 1, close - first - 1))) {
        return at(first, "the table header holds no key, or more than keys");
      }
      if (const std::size_t more = blankFrom(close + 1); more != std::string_view::npos) {
        return at(more, "more after the table header");
      }
      continue;
    }
    const std::size_t equals = keyEnd(body, first, '=');
    if (equals == std::string_view::npos || !isKeyPath(body.substr(first, equals - first))) {
      return at(first, "a line that is no key = value");
    }
    const std::size_t value = blankFrom(equals + 1);
    // "lens = # note" ends here as well, because body stops before the comment.
    if (value == std::string_view::npos) return at(equals, "a key without a value");
    std::size_t past = value;
    const char open = body[value];
    if (open == '"' || open == '\'') {
      // Three quotes in a row open a text of several lines. The empty text "" has two and passes:
      // its second quote is found as the closing one below.
      if (body.substr(value, 3) == std::string(3, open)) return at(value, "a text of several lines, which a design file does not hold");
      for (past = value + 1; past < body.size() && body[past] != open; ++past) {
        if (open == '"' && body[past] == '\\') ++past;
      }
      if (past >= body.size()) return at(value, "a text that does not end on its line");
      ++past;
    } else {
      // Collects the characters that numbers, true and false can have, without judging their
      // order: "1.2.3" passes here and is left to the parser. A '[' or '{' matches none of them,
      // so arrays and inline tables are refused just below.
      while (past < body.size() && (std::isalnum(static_cast<unsigned char>(body[past])) ||
                                    std::string_view("_+-.:").find(body[past]) != std::string_view::npos)) {
        ++past;
      }
      if (past == value) {
        return at(value, "a value that a design file does not hold (a number, true or false, a text in quotes)");
      }
    }
    // Catches what follows a complete value, as the 2 in "lens = 1 2".
    if (const std::size_t more = blankFrom(past); more != std::string_view::npos) {
      return at(more, "more after the value");
    }
  }
  return std::nullopt;
}

std::variant<DesignTexts, std::string> readDesignFileText(std::string_view text,
                                                          std::string_view name) {
  // Must stay ahead of toml::parse, which relies on the screening for the texts it must not be
  // given.
  if (const auto fault = screenTomlText(text)) {
    return platform::escapeControlCharacters(name) + ":" + *fault;
  }
  toml::table table;
  try {
    table = toml::parse(text, name);
  } catch (const toml::parse_error& error) {
    return platform::escapeControlCharacters(name) + ":" +
           std::to_string(error.source().begin.line) + ":" +
           std::to_string(error.source().begin.column) + ": " +
           std::string(error.description()) + " (the file is not TOML)";
  }
  DesignTexts texts;
  // the keys and their types first, so that the model is known before the inputs are read
  for (const auto& [key, node] : table) {
    // toml++ keeps a table sorted by key, so "inputs" is visited before "model" wherever they
    // stand in the file. This is why this loop just checks the inputs' type and their values wait
    // for the second pass.
    if (std::find(std::begin(kKeys), std::end(kKeys), key.str()) == std::end(kKeys)) {
      const std::vector<std::string> names(std::begin(kKeys), std::end(kKeys));
      return located(name, key.source(), unknownNameMessage("key", key.str(), names, "keys"));
    }
    const bool string = node.is_string();
    if ((key == "crtbeam" || key == "model") && !string) {
      return located(name, node.source(),
                     std::string(key.str()) + ": a string is needed, as \"" +
                         (key == "model" ? "classic" : CRTBEAM_VERSION) + "\"");
    }
    if (key == "lens" && !node.is_number() && !node.is_string()) {
      return located(name, node.source(),
                     "lens: the lens position is a number in m, or a text with its unit (\"100 mm\")");
    }
    if (key == "inputs" && !node.is_table()) {
      return located(name, node.source(), "inputs: a table of the inputs is needed, [inputs]");
    }
    // The version is stored as written and not compared with the program's own here.
    if (key == "crtbeam") texts.version = *node.value<std::string>();
    if (key == "model") {
      texts.model = *node.value<std::string>();
      if (const auto found = modelNamed(texts.model); std::holds_alternative<std::string>(found)) {
        return located(name, node.source(), "model: " + std::get<std::string>(found));
      }
    }
  }
  // A model named in the file was looked up in the loop above, which returned on an unknown name,
  // so std::get finds a model here. Without a name the default model is used.
  const engine::Model& model =
      texts.model.empty() ? engine::defaultModel() : *std::get<const engine::Model*>(modelNamed(texts.model));
  if (const toml::node* lens = table.get("lens")) {
    // A string is passed on with its unit. A number is read again from the file's text, since the
    // parsed node holds just the converted value.
    const std::string number =
        lens->is_string() ? *lens->value<std::string>() : numberSpelling(text, lens->source());
    if (auto error = readLens(model, number, texts)) return located(name, lens->source(), "lens: " + *error);
  }
  if (const toml::table* inputs = table.get_as<toml::table>("inputs")) {
    for (const auto& [key, node] : *inputs) {
      // Both stay nullopt for a boolean, a table or another type, and readInputValue() turns that
      // into its message.
      std::optional<std::string> number, string;
      if (node.is_number()) number = numberSpelling(text, node.source());
      if (node.is_string()) string = *node.value<std::string>();
      if (auto error = readInputValue(model, key.str(), number, string, texts)) {
        return located(name, node.source(), *error);
      }
    }
  }
  return texts;
}

std::variant<DesignTexts, std::string> readSummaryDesignText(std::string_view text,
                                                             std::string_view name) {
  const std::string shown = platform::escapeControlCharacters(name);
  SummaryReader reader;
  // The result needs no test here: a parse error leaves its message in reader.error, which is
  // looked at next.
  nlohmann::json::sax_parse(text, &reader);
  if (!reader.error.empty()) return shown + " " + reader.error;
  const SummaryReader::Found& found = reader.found;
  if (!found.wrong.empty()) return shown + ": " + found.wrong + " has the wrong type";
  DesignTexts texts;
  texts.model = found.model.value_or("");
  const auto model = modelNamed(texts.model.empty() ? "classic" : texts.model);
  if (const auto* error = std::get_if<std::string>(&model)) return shown + ": model: " + *error;
  // An object without inputs is taken to be some other JSON, and the message says which kind is
  // expected.
  if (found.inputs.empty()) {
    return shown + ": no inputs: a JSON design is the summary of a run (crtbeam run --json)";
  }
  if (!found.lens) {
    return shown + ": lensPosition: the summary holds no lens position (it is older than "
                   "crtbeam's design files); give --lens";
  }
  // The pointer is there, because the case of an unknown model has returned above.
  if (auto error = readLens(**std::get_if<const engine::Model*>(&model), *found.lens, texts)) {
    return shown + ": lensPosition: " + *error;
  }
  for (std::size_t k = 0; k < found.inputs.size(); ++k) {
    const auto& [input, number] = found.inputs[k];
    // A string is passed only when the entry has no number. Values that were neither have already
    // returned through found.wrong, so an empty string here is one the summary holds.
    const std::optional<std::string> string =
        number ? std::nullopt : std::optional<std::string>(found.inputStrings[k]);
    if (auto error = readInputValue(**std::get_if<const engine::Model*>(&model), input, number,
                                    string, texts)) {
      return shown + ": " + *error;
    }
  }
  return texts;
}

std::variant<DesignTexts, std::string> loadDesignFile(const std::string& path) {
  const std::string shown = platform::escapeControlCharacters(path);
  if (path.empty()) return std::string("--design needs a file name");
  const std::string extension = extensionOf(path);
  // Standard input has no extension, so its format is decided from the content further down.
  if (path != "-" && extension != ".toml" && extension != ".json") {
    return "--design reads a design file (.toml) or the JSON summary of a run (.json), not " +
           quoteTyped(path);
  }
  std::string error;
  const std::string text = readFileText(path, error);
  if (!error.empty()) return "cannot read the design " + shown + ": " + error;
  const std::string name = path == "-" ? "standard input" : path;
  // For standard input the first character that is not blank decides: '{' means JSON, which no
  // line of a design file begins with. Empty input goes to the TOML reader. A named file goes by
  // its extension alone.
  const bool json = path == "-" ? text.find_first_not_of(" \t\r\n") != std::string::npos &&
                                      text[text.find_first_not_of(" \t\r\n")] == '{'
                                : extension == ".json";
  return json ? readSummaryDesignText(text, name) : readDesignFileText(text, name);
}

std::variant<engine::Design, std::string> designOf(const DesignTexts& texts) {
  const auto model = modelNamed(texts.model.empty() ? "classic" : texts.model);
  if (const auto* error = std::get_if<std::string>(&model)) return *error;
  engine::Design design(**std::get_if<const engine::Model*>(&model));
  // The settings are parsed and applied again from their text, so this also serves DesignTexts
  // whose settings did not come straight from a reader.
  if (auto error = applySettings(design, texts.settings)) return *error;
  if (texts.lens) {
    double lens = 0;
    if (auto error = readLensPosition(design.model(), *texts.lens, lens)) return *error;
    design.setLens(lens);
    // Asks about design.lens(), the value as the design holds it after setLens(), rather than the
    // number just parsed. Without a lens text the design keeps the position it was built with.
    if (auto refused = design.model().checkLens(design.lens())) return *refused;
  }
  return design;
}

std::variant<engine::Design, std::string> loadDesign(const std::string& path) {
  auto texts = loadDesignFile(path);
  if (const auto* error = std::get_if<std::string>(&texts)) return *error;
  return designOf(std::get<DesignTexts>(texts));
}

bool saveDesign(const std::string& path, const engine::Design& design, std::string& error) {
  return files::writeWholeFile(path, designFileText(design), error);
}

namespace {

// What a design of one model becomes in another: the inputs the other leaves at their start
// values (neither the file nor the command line sets them) and those of the file it has not.
std::string crossModelNotice(std::string_view fileName, const engine::Model& fileModel,
                             const engine::Model& target, const DesignTexts& file,
                             const std::vector<std::string>& named,
                             const std::vector<std::string>& varied) {
  const std::vector<std::string> fileNames = settingNames(file.settings);
  const auto among = [](const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  std::vector<std::string> left, ignored;
  for (const engine::InputSpec& input : target.inputs()) {
    const std::string name(input.name);
    // Varied inputs do not count as left at their start values, since they get values from
    // elsewhere, like those named on the command line.
    if (!among(fileNames, name) && !among(named, name) && !among(varied, name)) left.push_back(name);
  }
  for (const std::string& name : fileNames) {
    if (!engine::findInput(target, name)) ignored.push_back(name);
  }
  // If the file sets A and B and the target has B and C, with nothing named or varied, the notice
  // ends ": C stays at its start value; A, which ... has not, is ignored". If both lists are
  // empty, it says just which model runs.
  std::string notice = platform::escapeControlCharacters(fileName) + ", a design of " +
                       std::string(fileModel.title()) + ", runs in " + std::string(target.title());
  if (!left.empty()) {
    notice += ": " + listedNames(left) + (left.size() == 1 ? " stays" : " stay") + " at " +
              (left.size() == 1 ? "its" : "their") + " start value" + (left.size() == 1 ? "" : "s");
  }
  if (!ignored.empty()) {
    notice += std::string(left.empty() ? ": " : "; ") + listedNames(ignored) + ", which " +
              std::string(target.title()) + " has not, " + (ignored.size() == 1 ? "is" : "are") +
              " ignored";
  }
  return notice;
}

}  // namespace

std::optional<std::string> mergeDesign(const DesignTexts& file, std::string_view fileName,
                                       std::optional<std::string>& model,
                                       std::optional<std::string>& lens,
                                       std::vector<std::string>& settings,
                                       const std::vector<std::string>& varied,
                                       std::vector<std::string>* notices) {
  const std::string fileModel = file.model.empty() ? "classic" : file.model;
  // The command line's model wins. The file's fills the gap only when the file names one, so model
  // can remain unset after this call.
  if (!model && !file.model.empty()) model = file.model;
  // Taken before settings is replaced below, because it must hold the command line's names alone.
  const std::vector<std::string> named = settingNames(settings);
  // A design of another model than --model's: the inputs the models share, said on stderr.
  // --model both takes each input into the models that have it.
  const auto own = modelNamed(fileModel);
  const auto* ownModel = std::get_if<const engine::Model*>(&own);
  std::vector<const engine::Model*> targets;
  if (model && *model != fileModel && ownModel) {
    if (*model == kBothModelsName) {
      for (const engine::ModelEntry& entry : engine::modelEntries()) {
        // The file's own model is left out, since its design runs there unchanged and needs no
        // notice.
        if (const engine::Model* other = entry.model(); other && other != *ownModel) {
          targets.push_back(other);
        }
      }
    } else if (const auto named = modelNamed(*model);
               const auto* target = std::get_if<const engine::Model*>(&named)) {
      targets.push_back(*target);
    }
  }
  for (const engine::Model* target : targets) {
    if (notices) notices->push_back(crossModelNotice(fileName, **ownModel, *target, file, named, varied));
  }
  // With both models the file's settings are all kept, as an input one model lacks may belong to
  // the other. With a single other model, those it lacks are dropped.
  const bool onlyShared = model && *model != fileModel && *model != kBothModelsName;
  std::vector<std::string> merged;
  for (const std::string& setting : file.settings) {
    const std::string name = setting.substr(0, setting.find('='));
    const auto given = [&](const std::vector<std::string>& names) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
    // targets is empty here when one of the two model names is not known; then no setting of the
    // file is taken over.
    if (onlyShared && (targets.empty() || !engine::findInput(*targets.front(), name))) continue;
    // For "Ua=25000" in the file and "Ua=30000" on the command line, just the latter remains. An
    // input that is varied drops the file's value in the same way.
    if (!given(named) && !given(varied)) merged.push_back(setting);
  }
  // The file's settings come first and the command line's follow in their own order.
  merged.insert(merged.end(), settings.begin(), settings.end());
  settings = std::move(merged);
  const bool lensVaried = std::find(varied.begin(), varied.end(), "lens") != varied.end();
  // A lens position from the command line stays. When the lens is varied, the file's position is
  // not put in and lens remains unset.
  if (!lens && !lensVaried) lens = file.lens;
  return std::nullopt;
}

std::optional<std::string> mergeDesignFile(const std::string& path,
                                           std::optional<std::string>& model,
                                           std::optional<std::string>& lens,
                                           std::vector<std::string>& settings,
                                           const std::vector<std::string>& vary,
                                           std::vector<std::string>* notices) {
  const auto file = loadDesignFile(path);
  // Returns before model, lens or settings are touched, so the caller's values are unchanged when
  // the file cannot be read.
  if (const auto* error = std::get_if<std::string>(&file)) return *error;
  std::vector<std::string> varied;
  // Keeps the name before '=', the form mergeDesign() compares with; a text without '=' is taken
  // whole.
  for (const std::string& text : vary) varied.push_back(text.substr(0, text.find('=')));
  return mergeDesign(std::get<DesignTexts>(file), path == "-" ? "standard input" : path, model,
                     lens, settings, varied, notices);
}

}  // namespace crtbeam::service
