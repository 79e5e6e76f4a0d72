// Designs kept in files: the design file (TOML: the version of crtbeam that wrote it, the
// model, the lens position and the table [inputs] with every input, floats as the shortest text
// that reads back as the same float), and the JSON summary of a run read as a design (its
// model, lensPosition and inputs). `--design` of every command reads either, `--save-design`
// and the design page write the first; the Python module's load_design and save_design call
// these. A file is read as the command line reads its values: each number as --set would take
// it, so that a saved design computes the same results to the byte. README's "Design files"
// gives the format.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/model.hpp"

namespace crtbeam::service {

// A design file is a few hundred bytes; a larger one is no design file.
inline constexpr std::size_t kLargestDesignFile = 1 << 20;

// What a design file gives, as the texts the command line reads: the model's name (empty when
// the file names none: the classic model), the lens position when it gives one, and NAME=VALUE
// for each input it sets, in its order. Every value has been checked against the model's table.
struct DesignTexts {
  std::string model;
  std::optional<std::string> lens;
  std::vector<std::string> settings;
  std::string version;  // of the crtbeam that wrote it; empty when it says none
};

// The text of a design file for design.
std::string designFileText(const engine::Design& design);

// A design file's text read; the message of the first thing wrong, "NAME:LINE: KEY: what" (a
// TOML that does not parse, an unknown key, a value of the wrong type, out of the range its
// input takes, an unknown model). name is the file's name for messages.
std::variant<DesignTexts, std::string> readDesignFileText(std::string_view text,
                                                          std::string_view name);
// The same of a JSON summary of `crtbeam run --json` ("NAME: KEY: what").
std::variant<DesignTexts, std::string> readSummaryDesignText(std::string_view text,
                                                             std::string_view name);

// The file at path read as a design file (.toml) or a JSON summary (.json); "-" is standard
// input, a summary when it begins with "{". The message of a usage error otherwise.
std::variant<DesignTexts, std::string> loadDesignFile(const std::string& path);

// The design of a file: its model's start values, its inputs and its lens (the model's default
// position when it gives none).
std::variant<engine::Design, std::string> designOf(const DesignTexts& texts);
std::variant<engine::Design, std::string> loadDesign(const std::string& path);
// Writes design's file to path (a whole file; "-" is standard output); false with the reason.
bool saveDesign(const std::string& path, const engine::Design& design, std::string& error);

// --model both: the two models side by side (crtbeam run).
inline constexpr std::string_view kBothModelsName = "both";

// A command line's design over a design file: the file's settings of inputs the command line
// does not set (nor varies) and then the command line's own, the file's lens unless the
// command line gives one (or varies it), the file's model unless --model names one. A --model
// that names another model takes the file's inputs that it has too (--model both: each model
// those it has), and notices receive what it leaves at their start values and what it ignores
// ("d.toml, a design of the classic model, runs in the physical model: coil, ... stay at their
// start values; Rx, which the physical model has not, is ignored"). The message of a usage
// error, else nullopt.
std::optional<std::string> mergeDesign(const DesignTexts& file, std::string_view fileName,
                                       std::optional<std::string>& model,
                                       std::optional<std::string>& lens,
                                       std::vector<std::string>& settings,
                                       const std::vector<std::string>& varied = {},
                                       std::vector<std::string>* notices = nullptr);

// The same over the design file at path (`--design`), read as loadDesignFile reads it; vary
// holds the command line's --vary texts (NAME=...), whose inputs the file does not set. The
// message of a usage error, else nullopt.
std::optional<std::string> mergeDesignFile(const std::string& path,
                                           std::optional<std::string>& model,
                                           std::optional<std::string>& lens,
                                           std::vector<std::string>& settings,
                                           const std::vector<std::string>& vary = {},
                                           std::vector<std::string>* notices = nullptr);

}  // namespace crtbeam::service
