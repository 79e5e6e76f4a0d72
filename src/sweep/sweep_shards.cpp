/*
 * Deals a sweep's grid out to parts in blocks of neighbouring points, turn by turn, and describes
 * a part in one line of JSON by which it can be matched to its sweep again. A K/N or auto/N text
 * becomes a SweepPart, whose arithmetic turns a part's own point numbers into grid indices.
 * partHeader joins that part to a fingerprint of the grid and the texts the grid was made from.
 * Reading goes the other way: the line is parsed back to a PartHeader, gridOfHeader rebuilds the
 * grid and accepts it only if fingerprint and point count agree, and recordPointMismatch checks a
 * single record against its grid point. Writer and reader share literal pieces of text, so their
 * wording must change together.
 */
#include "sweep/sweep_shards.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "engine/models.hpp"

namespace crtbeam::sweep {

namespace {

// Blocks of at most this many points; a part gets at least this many blocks where the grid
// has the points for them.
constexpr std::size_t kLargestBlock = 4096;
constexpr std::size_t kBlocksPerPart = 16;

// A whole number of decimal digits only (no sign, no spaces); none otherwise or beyond limit.
std::optional<std::size_t> readWhole(std::string_view text, std::size_t limit) {
  // Nineteen digits at most stay below 2^64, so the conversion cannot overflow before the value is
  // held against the limit. Leading zeros are allowed: 007 reads as 7.
  if (text.empty() || text.size() > 19 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc{} || value > limit) return std::nullopt;
  return static_cast<std::size_t>(value);
}

// The part's number K from the environment of an array job; an error message else.
std::variant<std::size_t, std::string> indexFromEnvironment(std::size_t count,
                                                            const Environment& environment) {
  // Three outcomes are kept apart: an unset variable gives an empty optional, a readable one its
  // number, and one that is set but not a whole number (an empty text included) an error naming
  // it.
  const auto number = [&](const char* name) -> std::variant<std::optional<std::size_t>, std::string> {
    const std::optional<std::string> text = environment(name);
    if (!text) return std::optional<std::size_t>();
    const auto value = readWhole(*text, std::size_t{1} << 40);
    if (!value) return std::string(name) + " is not a whole number";
    return value;
  };
  using Read = std::variant<std::optional<std::size_t>, std::string>;
  const Read id = number("SLURM_ARRAY_TASK_ID");
  if (const auto* error = std::get_if<std::string>(&id)) return *error;
  if (const auto& slurm = std::get<std::optional<std::size_t>>(id)) {
    Read read[3] = {number("SLURM_ARRAY_TASK_MIN"), number("SLURM_ARRAY_TASK_STEP"),
                    number("SLURM_ARRAY_TASK_COUNT")};
    for (const Read& each : read) {
      if (const auto* error = std::get_if<std::string>(&each)) return *error;
    }
    // Without a MIN or STEP the array is taken as counted from 1 in steps of 1. A step of 0 is
    // raised to 1, since it divides below.
    const std::size_t low = std::get<std::optional<std::size_t>>(read[0]).value_or(1);
    const std::size_t step = std::max<std::size_t>(1, std::get<std::optional<std::size_t>>(read[1]).value_or(1));
    const auto tasks = std::get<std::optional<std::size_t>>(read[2]);
    // Were the number of tasks not the number of parts, some parts would have no task or some
    // tasks no part, so the two must be equal whenever the count is given.
    if (tasks && *tasks != count) {
      return "--shard auto/" + std::to_string(count) + " in an array job of " +
             std::to_string(*tasks) + " tasks (SLURM_ARRAY_TASK_COUNT): give as many parts as tasks";
    }
    // The order of the tests matters: the subtraction is unsigned and would wrap for an ID below
    // the lowest.
    if (*slurm < low || (*slurm - low) % step != 0) {
      return "SLURM_ARRAY_TASK_ID " + std::to_string(*slurm) + " is no task of the array from " +
             std::to_string(low) + " in steps of " + std::to_string(step);
    }
    // Task IDs become parts counted from 1: in an array from 1 in steps of 2, ID 7 gives (7 - 1) /
    // 2 + 1 = part 4. The upper bound is left to readShard.
    return (*slurm - low) / step + 1;
  }
  const Read process = number("CRTBEAM_SHARD_INDEX");
  if (const auto* error = std::get_if<std::string>(&process)) return *error;
  if (const auto& index = std::get<std::optional<std::size_t>>(process)) return *index + 1;
  return std::string(
      "--shard auto/N takes the part from an array job: SLURM_ARRAY_TASK_ID (Slurm) or "
      "CRTBEAM_SHARD_INDEX counted from 0 (HTCondor: environment = \"CRTBEAM_SHARD_INDEX=$(Process)\"); "
      "neither is set");
}

// The word is taken from its lowest byte up by shifting, so the hash does not depend on the
// machine's byte order.
void mix(std::uint64_t& hash, std::uint64_t word) {
  for (int k = 0; k < 8; ++k) {
    hash = (hash ^ (word & 0xFF)) * 1099511628211ull;  // FNV-1a, byte by byte
    word >>= 8;
  }
}

// The length goes in before the characters, so that neighbouring texts cannot trade letters
// unnoticed: "ab", "c" and "a", "bc" feed different bytes.
void mix(std::uint64_t& hash, std::string_view text) {
  mix(hash, text.size());
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
}

// The bits of the number are hashed, not its printed form, so a change in the last place already
// gives another fingerprint.
void mix(std::uint64_t& hash, double value) { mix(hash, std::bit_cast<std::uint64_t>(value)); }

}  // namespace

SweepPart SweepPart::whole(std::size_t gridPoints) {
  SweepPart part;
  part.gridPoints = gridPoints;
  // An empty grid still gets blocks of 1 point, as readHeader refuses a block size of 0.
  part.blockPoints = std::max<std::size_t>(gridPoints, 1);
  return part;
}

SweepPart SweepPart::of(std::size_t index, std::size_t count, std::size_t gridPoints) {
  SweepPart part;
  part.sharded = true;
  part.index = index;
  part.count = count;
  part.gridPoints = gridPoints;
  // With 1000 points in 4 parts, 1000 / (4 * 16) gives blocks of 15 points. The lower bound of 1
  // serves grids with fewer points than blocks asked for; count must not be 0.
  part.blockPoints = std::clamp<std::size_t>(gridPoints / (count * kBlocksPerPart), 1, kLargestBlock);
  return part;
}

std::size_t SweepPart::pointCount() const {
  if (!sharded) return gridPoints;
  // Rounded up, so a shorter last block counts too: 1000 points in blocks of 15 make 67 blocks,
  // the last of 10 points.
  const std::size_t blocks = (gridPoints + blockPoints - 1) / blockPoints;
  // A part numbered beyond the blocks has no points, as has every part of an empty grid. The test
  // also keeps the unsigned subtraction below from wrapping.
  if (index > blocks) return 0;
  const std::size_t own = (blocks - index) / count + 1;  // blocks index-1, index-1+count, ...
  const std::size_t lastBlock = index - 1 + (own - 1) * count;
  // Only the last block of the grid can be short, and it can only be the last of the part that
  // owns it. Part 3 of 4 in the 67 blocks owns 17, ending with block 66, and so has 16 * 15 + 10 =
  // 250 points.
  const std::size_t lastSize = std::min(blockPoints, gridPoints - lastBlock * blockPoints);
  return (own - 1) * blockPoints + lastSize;
}

// Takes a point's place within the part, counted from 0 and below pointCount(), which is not
// checked here. In blocks of 15, place 20 of part 3 of 4 lies in its second block, block 2 + 1 * 4
// = 6, at 6 * 15 + 5 = 95. The result grows with the place, so a part runs in grid order.
std::size_t SweepPart::gridIndex(std::size_t local) const {
  if (!sharded) return local;
  const std::size_t block = index - 1 + local / blockPoints * count;
  return block * blockPoints + local % blockPoints;
}

std::variant<SweepPart, std::string> readShard(std::string_view text, std::size_t gridPoints,
                                               const Environment& environment) {
  const auto slash = text.find('/');
  const std::string form = "--shard takes K/N (part K of N, K from 1) or auto/N, not '" +
                           std::string(text) + "'";
  if (slash == std::string_view::npos) return form;
  const std::string_view first = text.substr(0, slash);
  // All after the first slash must be digits, so 1/2/3 is refused. The limit on N also keeps count
  // * kBlocksPerPart in SweepPart::of far from overflowing.
  const auto count = readWhole(text.substr(slash + 1), std::size_t{1} << 20);
  if (!count || *count == 0) return form;
  std::size_t index = 0;
  if (first == "auto") {
    auto fromEnvironment = indexFromEnvironment(*count, environment);
    if (const auto* error = std::get_if<std::string>(&fromEnvironment)) return *error;
    index = std::get<std::size_t>(fromEnvironment);
  } else {
    const auto typed = readWhole(first, std::size_t{1} << 20);
    if (!typed) return form;
    index = *typed;
  }
  // Checks typed and environment indices alike; 0/4 is well formed and gets this message rather
  // than the one on the form.
  if (index < 1 || index > *count) {
    return "--shard: part " + std::to_string(index) + " of " + std::to_string(*count) +
           " does not exist (the parts are 1 to " + std::to_string(*count) + ")";
  }
  return SweepPart::of(index, *count, gridPoints);
}

std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied at once, because the storage getenv points to may change when the environment does.
  return std::string(value);
}

std::string sweepFingerprint(const SweepGrid& grid) {
  std::uint64_t hash = 14695981039346656037ull;
  // The version is part of the fingerprint, so parts made by different versions do not pass for
  // one sweep.
  mix(hash, std::string_view(CRTBEAM_VERSION));
  const engine::Model& model = grid.model();
  mix(hash, model.name());
  for (const double value : grid.base.values()) mix(hash, value);
  mix(hash, grid.lens ? *grid.lens : -1.0);
  // Axes are hashed in their order, which also decides the numbering of the points: the same axes
  // in another order are another sweep. Both the ends of the range and the listed values go in.
  for (const SweepAxis& axis : grid.axes) {
    mix(hash, std::string_view(axis.name));
    mix(hash, static_cast<std::uint64_t>(axis.spacing));
    mix(hash, axis.count());
    for (const double value : {axis.even.from, axis.even.to, axis.even.fromExact, axis.even.toExact}) {
      mix(hash, value);
    }
    for (const double value : axis.listed) mix(hash, value);
  }
  // Sixteen hex digits and the closing null. Leading zeros are kept, because readHeader demands
  // exactly 16 digits.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

PartHeader partHeader(const SweepPart& part, const SweepGrid& grid) {
  PartHeader header{part.index, part.count, part.blockPoints, part.gridPoints,
                    sweepFingerprint(grid), std::nullopt};
  header.grid = PartHeader::Grid{std::string(grid.model().name()), grid.texts};
  return header;
}

namespace {

// The grid's texts as one line of JSON: {"model": ..., "vary": [...], "set": [...], "lens": ...}.
std::string gridText(const PartHeader::Grid& grid) {
  nlohmann::json text = nlohmann::json::object();
  text["model"] = grid.model;
  text["vary"] = grid.texts.vary;
  text["set"] = grid.texts.settings;
  text["lens"] = grid.texts.lens ? nlohmann::json(*grid.texts.lens) : nlohmann::json(nullptr);
  // dump without an indent writes no line breaks and escapes those within texts, which keeps the
  // header on one line. The library sorts an object's keys, so they come out as lens, model, set,
  // vary; gridOfText looks them up by name.
  return text.dump();
}

std::optional<PartHeader::Grid> gridOfText(std::string_view text) {
  try {
    const nlohmann::json json = nlohmann::json::parse(text);
    PartHeader::Grid grid;
    grid.model = json.at("model").get<std::string>();
    grid.texts.vary = json.at("vary").get<std::vector<std::string>>();
    grid.texts.settings = json.at("set").get<std::vector<std::string>>();
    // The lens may be null but must be present; a missing key or a wrong type throws and gives
    // none, like text that is not JSON.
    if (!json.at("lens").is_null()) grid.texts.lens = json.at("lens").get<std::string>();
    return grid;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

namespace {

// How a header is written as JSON: its opening words and what follows its members.
constexpr std::string_view kJsonPartOpening = "{\"crtbeamSweepPart\": ";
// Closes the header's object but leaves the outer object and its records array open for the
// records to follow.
constexpr std::string_view kJsonPartEnd = "}, \"records\": [";
constexpr std::string_view kCsvSidecarOpening = "{\"crtbeamSweepCsvPart\": ";
constexpr std::string_view kCsvSidecarEnd = "}}";

// Writes the members in the order and with the very spaces that readHeader compares, the grid last
// and only if there is one.
std::string headerJson(const PartHeader& header, std::string_view opening, std::string_view end) {
  return std::string(opening) + "{\"part\": " + std::to_string(header.part) +
         ", \"parts\": " + std::to_string(header.parts) + ", \"blockPoints\": " +
         std::to_string(header.blockPoints) + ", \"points\": " + std::to_string(header.points) +
         ", \"sweep\": \"" + header.sweep + "\"" +
         (header.grid ? ", \"grid\": " + gridText(*header.grid) : "") + std::string(end);
}

}  // namespace

std::string PartHeader::csvSidecar() const {
  // The line break is not part of the header: fromCsvSidecar refuses a line that still carries it.
  return headerJson(*this, kCsvSidecarOpening, kCsvSidecarEnd) + "\n";
}

std::string PartHeader::jsonOpening() const {
  return headerJson(*this, kJsonPartOpening, kJsonPartEnd);
}

std::string csvSidecarPath(const std::string& csvPath) {
  return csvPath + std::string(kCsvSidecarSuffix);
}

std::variant<SweepGrid, std::string> gridOfHeader(const PartHeader& header) {
  if (!header.grid) return std::string("the part does not say its grid");
  const auto model = engine::findModel(header.grid->model);
  if (const auto* error = std::get_if<std::string>(&model)) return *error;
  auto made = makeSweepGrid(header.grid->texts.vary, header.grid->texts.settings,
                            header.grid->texts.lens, *std::get<const engine::Model*>(model));
  if (const auto* error = std::get_if<std::string>(&made)) return "its grid cannot be made: " + *error;
  const SweepGrid& grid = std::get<SweepGrid>(made);
  // The texts alone do not prove the grid: another version may make different points of the same
  // texts. Hence the fingerprint is computed anew and compared.
  if (sweepFingerprint(grid) != header.sweep || grid.pointCount() != header.points) {
    return std::string("its grid is not the sweep it names (another version of crtbeam, or an altered header)");
  }
  return made;
}

// Reads one value per axis, in axis order. A CSV record must therefore begin with the varied
// columns in that order, while a JSON record is searched by key and may hold them anywhere.
std::optional<std::vector<double>> recordVariedValues(std::string_view record, bool json,
                                                      const SweepGrid& grid) {
  std::vector<double> values;
  const auto number = [](std::string_view text) -> std::optional<double> {
    double value = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole field, so 1.5x or a leading space is refused rather than read
    // in part.
    if (read.ec != std::errc{} || read.ptr != text.data() + text.size()) return std::nullopt;
    return value;
  };
  for (const SweepAxis& axis : grid.axes) {
    std::string_view text;
    if (json) {
      // The quotes keep a name from matching the tail of a longer one; no space may stand before
      // the colon.
      const std::string key = "\"" + axis.name + "\":";
      const auto at = record.find(key);
      if (at == std::string_view::npos) return std::nullopt;
      text = record.substr(at + key.size());
      text = text.substr(0, text.find_first_of(",}"));
    } else {
      text = record.substr(0, record.find(','));
      // Drops the field and its comma. A last field has no comma after it, so the length is capped
      // at what is left.
      record.remove_prefix(std::min(record.size(), text.size() + 1));
    }
    const auto value = number(text);
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  return values;
}

std::optional<std::string> recordPointMismatch(std::string_view record, bool json,
                                               const SweepGrid& grid, std::size_t point) {
  const auto values = recordVariedValues(record, json, grid);
  if (!values) return std::string("its varied values cannot be read");
  std::vector<double> wanted(grid.axes.size());
  grid.axisValues(point, wanted);
  for (std::size_t a = 0; a < grid.axes.size(); ++a) {
    const SweepAxis& axis = grid.axes[a];
    // Both sides are rounded to the axis's precision, so digits lost in writing the record do not
    // count as a mismatch.
    if (engine::roundTo(axis.precision, (*values)[a]) != engine::roundTo(axis.precision, wanted[a])) {
      // The point is counted from 0 in the code and from 1 in the message.
      return axis.name + " = " + engine::numberText(axis.precision, (*values)[a]) + " where point " +
             std::to_string(point + 1) + " of the grid has " + axis.name + " = " +
             engine::numberText(axis.precision, wanted[a]);
    }
  }
  return std::nullopt;
}

namespace {

// Reads the words of a header: the literal pieces between the numbers and the fingerprint,
// in order; none when the line has another shape.
std::optional<PartHeader> readHeader(std::string_view line, const std::string_view (&pieces)[6]) {
  // Pieces and values alternate: pieces 0 to 3 are each followed by a number, piece 4 by the
  // fingerprint, and piece 5 ends the line. A missing number leaves an empty word, which readWhole
  // refuses.
  PartHeader header;
  std::size_t* numbers[4] = {&header.part, &header.parts, &header.blockPoints, &header.points};
  for (std::size_t k = 0; k < 6; ++k) {
    if (line.substr(0, pieces[k].size()) != pieces[k]) return std::nullopt;
    line.remove_prefix(pieces[k].size());
    if (k == 5) break;
    const std::size_t end = k < 4 ? line.find_first_not_of("0123456789")
                                  : line.find_first_not_of("0123456789abcdef");
    const std::string_view word = line.substr(0, end);
    if (k < 4) {
      const auto value = readWhole(word, std::size_t{1} << 50);
      if (!value) return std::nullopt;
      *numbers[k] = *value;
    } else {
      if (word.size() != 16) return std::nullopt;
      header.sweep = std::string(word);
    }
    line.remove_prefix(word.size());
  }
  // Nothing may follow the last piece, and the part must lie within 1 to parts. The block size
  // must be at least 1 because pointCount and gridIndex divide by it.
  if (!line.empty() || header.part < 1 || header.part > header.parts || header.blockPoints < 1) {
    return std::nullopt;
  }
  return header;
}

}  // namespace

namespace {

// A header written by headerJson with that opening and end; none for another line.
std::optional<PartHeader> headerOfJson(std::string_view line, std::string_view opening,
                                       std::string_view kEnd) {
  // These two strings are held in variables because kPieces only views them; they must live until
  // readHeader has returned.
  const std::string first = std::string(opening) + "{\"part\": ";
  const std::string last = "\"" + std::string(kEnd);
  const std::string_view kPieces[6] = {first, ", \"parts\": ", ", \"blockPoints\": ",
                                       ", \"points\": ", ", \"sweep\": \"", last};
  // Begins with the quote that closes the fingerprint. Before it a valid header has only fixed
  // words and digits, so the first match is the right one.
  static constexpr std::string_view kGrid = "\", \"grid\": ";
  std::optional<PartHeader::Grid> grid;
  std::string plain;
  if (const auto at = line.find(kGrid); at != std::string_view::npos) {
    // The length is tested first, as the subtractions here and below would otherwise wrap.
    if (line.size() < at + kGrid.size() + kEnd.size() || line.substr(line.size() - kEnd.size()) != kEnd) {
      return std::nullopt;
    }
    // The grid is cut out by counting back from the end of the line, not by looking for a brace,
    // since its own text holds braces too.
    grid = gridOfText(line.substr(at + kGrid.size(), line.size() - kEnd.size() - at - kGrid.size()));
    if (!grid) return std::nullopt;
    // Joins the line again as if it had no grid, so readHeader needs to know one shape only; a
    // header without a grid goes there directly. The string is declared outside the block because
    // line views it afterwards.
    plain = std::string(line.substr(0, at)) + "\"" + std::string(kEnd);
    line = plain;
  }
  auto header = readHeader(line, kPieces);
  if (header) header->grid = std::move(grid);
  return header;
}

}  // namespace

std::optional<PartHeader> PartHeader::fromCsvSidecar(std::string_view line) {
  return headerOfJson(line, kCsvSidecarOpening, kCsvSidecarEnd);
}

std::optional<PartHeader> PartHeader::fromJsonLine(std::string_view line) {
  return headerOfJson(line, kJsonPartOpening, kJsonPartEnd);
}

}  // namespace crtbeam::sweep
