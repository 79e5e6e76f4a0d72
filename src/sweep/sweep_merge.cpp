#include "sweep/sweep_merge.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "files/output_paths.hpp"
#include "files/streamed_output.hpp"
#include "platform/escaped_text.hpp"
#include "platform/process_end.hpp"
#include "service/exit_status.hpp"
#include "service/input_settings.hpp"
#include "service/run_messages.hpp"
#include "sweep/progress_line.hpp"
#include "sweep/sweep_shards.hpp"

namespace crtbeam::sweep {

namespace {

std::string shown(const std::string& path) { return service::quoteTyped(path); }

// A part's file read line by line through a buffer of its own.
class LineReader {
 public:
  explicit LineReader(std::string path) : path_(std::move(path)) {}
  ~LineReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool open(std::string& error) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) error = "cannot read " + shown(path_) + ": " + std::strerror(errno);
    return fd_ >= 0;
  }

  // The next line without its line end; none at the end of the file (or after a read error,
  // which error() then says).
  std::optional<std::string_view> next() {
    for (;;) {
      const std::size_t end = buffer_.find('\n', start_);
      if (end != std::string::npos) {
        ++line_;
        const std::string_view line(buffer_.data() + start_, end - start_);
        start_ = end + 1;
        return line;
      }
      if (atEnd_) {
        if (start_ >= buffer_.size()) return std::nullopt;
        ++line_;
        const std::string_view line(buffer_.data() + start_, buffer_.size() - start_);
        start_ = buffer_.size();
        return line;
      }
      fill();
    }
  }

  // A CSV record: a line, continued while a quoted field runs on over its end.
  std::optional<std::string> nextRecord() {
    std::optional<std::string_view> line = next();
    if (!line) return std::nullopt;
    recordLine_ = line_;
    std::string record(*line);
    while (std::count(record.begin(), record.end(), '"') % 2 != 0) {
      line = next();
      if (!line) break;
      record.append("\n").append(*line);
    }
    return record;
  }

  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  std::size_t line() const { return line_; }  // of the line last read, from 1
  std::size_t recordLine() const { return recordLine_; }  // where the last record began

 private:
  void fill() {
    buffer_.erase(0, start_);
    start_ = 0;
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kChunk);
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_.data() + had, kChunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error_ = "cannot read " + shown(path_) + ": " + std::strerror(errno);
      buffer_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      if (got <= 0) atEnd_ = true;
      return;
    }
  }

  std::string path_;
  int fd_ = -1;
  std::string buffer_;
  std::size_t start_ = 0;
  bool atEnd_ = false;
  std::string error_;
  std::size_t line_ = 0, recordLine_ = 0;
};

enum class Kind { Csv, Json };

struct Part {
  std::string path;
  Kind kind;
  sweep::PartHeader header;
  std::unique_ptr<LineReader> reader;  // past the header (and the CSV's column line)
  std::string columns;                 // a CSV part's column line
  std::size_t records = 0;             // read so far
};

// The parts of one kind, by their number; a message naming what does not fit.
std::variant<std::vector<Part*>, std::string> partsInOrder(std::vector<Part>& parts, Kind kind) {
  const char* what = kind == Kind::Csv ? "CSV" : "JSON";
  std::vector<Part*> chosen;
  for (Part& part : parts) {
    if (part.kind == kind) chosen.push_back(&part);
  }
  if (chosen.empty()) return "no " + std::string(what) + " part is given";
  const sweep::PartHeader& first = chosen.front()->header;
  std::vector<Part*> byNumber(first.parts, nullptr);
  for (Part* part : chosen) {
    const sweep::PartHeader& header = part->header;
    if (header.sweep != first.sweep || header.points != first.points) {
      return shown(part->path) + " is a part of another sweep than " + shown(chosen.front()->path);
    }
    if (header.parts != first.parts || header.blockPoints != first.blockPoints) {
      return shown(part->path) + " is part of " + std::to_string(header.parts) + " parts, " +
             shown(chosen.front()->path) + " of " + std::to_string(first.parts) + ": the sweep " +
             "was sharded twice in different ways";
    }
    if (Part*& slot = byNumber[header.part - 1]) {
      return "part " + std::to_string(header.part) + " of " + std::to_string(header.parts) +
             " is given twice: " + shown(slot->path) + " and " + shown(part->path);
    } else {
      slot = part;
    }
  }
  std::string missing;
  std::size_t missingCount = 0;
  for (std::size_t k = 0; k < byNumber.size(); ++k) {
    if (byNumber[k]) continue;
    ++missingCount;
    if (missingCount <= 10) missing += (missing.empty() ? "" : ", ") + std::to_string(k + 1);
  }
  if (missingCount > 0) {
    return std::string(missingCount == 1 ? "part " : "parts ") + missing +
           (missingCount > 10 ? " and " + std::to_string(missingCount - 10) + " more" : "") +
           " of " + std::to_string(first.parts) + " " + (missingCount == 1 ? "is" : "are") +
           " missing (no " + what + " part has " + (missingCount == 1 ? "it" : "them") + ")";
  }
  return byNumber;
}

// The first line of a small file: opened says whether it could be opened, error why it could
// not be read.
struct FirstLine {
  bool opened = false;
  std::string line, error;
};
FirstLine firstLine(const std::string& path) {
  LineReader reader(path);
  FirstLine first;
  first.opened = reader.open(first.error);
  if (!first.opened) return first;
  first.line = std::string(reader.next().value_or(""));
  first.error = reader.error();
  return first;
}

// Opens a part and reads its header (a JSON part's first line; the file beside a CSV part); a
// message when it is none.
std::optional<std::string> openPart(Part& part) {
  part.reader = std::make_unique<LineReader>(part.path);
  std::string error;
  if (!part.reader->open(error)) return error;
  const std::optional<std::string_view> line = part.reader->next();
  if (!part.reader->error().empty()) return part.reader->error();
  if (line) {
    if (auto header = sweep::PartHeader::fromJsonLine(*line)) {
      part.kind = Kind::Json;
      part.header = *header;
      return std::nullopt;
    }
  }
  const std::string sidecar = sweep::csvSidecarPath(part.path);
  const FirstLine header = firstLine(sidecar);
  if (!header.opened) {
    return shown(part.path) +
           " is no part of a sharded sweep: crtbeam sweep --shard K/N writes a JSON part that "
           "begins with a line naming its part, and a CSV part with the file " + shown(sidecar) +
           " beside it that names it (" + header.error + ")";
  }
  if (!header.error.empty()) return header.error;
  const auto read = sweep::PartHeader::fromCsvSidecar(header.line);
  if (!read) {
    return shown(sidecar) + " beside " + shown(part.path) +
           " does not name a part of a sharded sweep";
  }
  part.kind = Kind::Csv;
  part.header = *read;
  if (!line) return shown(part.path) + " ends before its column line";
  part.columns = std::string(*line);
  return std::nullopt;
}

// The number of points of grid block b of a sweep of points in blocks of blockPoints.
std::size_t blockSize(const sweep::PartHeader& header, std::size_t block) {
  return std::min(header.blockPoints, header.points - block * header.blockPoints);
}

// One record of a part in grid order; a message when the part runs out or holds more.
std::variant<std::string, std::string_view> nextRecord(Part& part, std::string& holder,
                                                       std::size_t expected) {
  const auto short_ = [&] {
    return shown(part.path) + " ends after " + std::to_string(part.records) + " of its " +
           std::to_string(expected) + " records: was its job cut short?";
  };
  if (part.kind == Kind::Csv) {
    std::optional<std::string> record = part.reader->nextRecord();
    if (!part.reader->error().empty()) return part.reader->error();
    if (!record || record->empty()) return short_();
    holder = std::move(*record);
    ++part.records;
    return std::string_view(holder);
  }
  std::optional<std::string_view> line = part.reader->next();
  if (!part.reader->error().empty()) return part.reader->error();
  if (!line) return short_();
  // "]}" ends the records; the records but the last end with a comma
  if (*line == "]}" || line->empty()) return short_();
  const bool last = part.records + 1 == expected;
  std::string_view record = *line;
  if (!last) {
    if (record.empty() || record.back() != ',') return short_();
    record.remove_suffix(1);
  }
  ++part.records;
  return record;
}

// What must follow a part's last record: nothing (CSV) or its closing line (JSON).
std::optional<std::string> checkEnd(Part& part, std::size_t expected) {
  const std::optional<std::string_view> line = part.reader->next();
  if (!part.reader->error().empty()) return part.reader->error();
  const bool ended = part.kind == Kind::Csv ? !line || line->empty() : line && *line == "]}";
  if (!ended) {
    return shown(part.path) + " holds more than the " + std::to_string(expected) +
           " records of its part";
  }
  return std::nullopt;
}

// The number of records each part holds.
std::size_t partRecords(const sweep::PartHeader& header, std::size_t part) {
  const sweep::SweepPart whole = sweep::SweepPart::of(part, header.parts, header.points);
  return whole.pointCount();
}

int merge(std::vector<Part*>& parts, files::StreamedOutput& output, Kind kind,
          sweep::ProgressLine& progress, std::size_t& done) {
  const sweep::PartHeader& header = parts.front()->header;
  // The grid the parts name, made again: each record is checked against its point, so that
  // records reordered or altered are found (parts that do not say their grid are taken as
  // they come).
  std::optional<sweep::SweepGrid> grid;
  if (header.grid) {
    auto made = sweep::gridOfHeader(header);
    if (const auto* error = std::get_if<std::string>(&made)) {
      service::say(shown(parts.front()->path) + ": " + *error);
      return service::kStatusUsage;
    }
    grid = std::move(std::get<sweep::SweepGrid>(made));
  }
  const std::string& columns = parts.front()->columns;
  for (const Part* part : parts) {
    if (part->columns != columns) {
      service::say(shown(part->path) + " has other columns than " + shown(parts.front()->path));
      return service::kStatusUsage;
    }
  }
  if (!output.open()) {
    service::say(output.error());
    return service::kStatusOutputFailed;
  }
  output.write(kind == Kind::Csv ? columns + "\n" : "[");
  std::vector<std::size_t> expected(parts.size());
  for (std::size_t k = 0; k < parts.size(); ++k) expected[k] = partRecords(header, k + 1);
  const std::size_t blocks = (header.points + header.blockPoints - 1) / header.blockPoints;
  std::string holder;
  std::size_t written = 0;
  for (std::size_t block = 0; block < blocks; ++block) {
    const std::size_t k = block % header.parts;
    Part& part = *parts[k];
    for (std::size_t n = blockSize(header, block); n-- > 0;) {
      auto record = nextRecord(part, holder, expected[k]);
      if (const auto* error = std::get_if<std::string>(&record)) {
        progress.finish();
        service::say(*error);
        return service::kStatusUsage;
      }
      const std::string_view text = std::get<std::string_view>(record);
      if (grid) {
        if (const auto wrong = sweep::recordPointMismatch(text, kind == Kind::Json, *grid, written)) {
          progress.finish();
          service::say(shown(part.path) + " line " +
                       std::to_string(kind == Kind::Csv ? part.reader->recordLine() : part.reader->line()) +
                       ": the record holds " + *wrong + ": the part's records were reordered or altered");
          return service::kStatusUsage;
        }
      }
      if (kind == Kind::Csv) {
        output.write(text);
        output.write("\n");
      } else {
        output.write(written == 0 ? "\n" : ",\n");
        output.write(text);
      }
      ++written;
      progress.update(++done);
    }
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (const auto error = checkEnd(*parts[k], expected[k])) {
      progress.finish();
      service::say(*error);
      return service::kStatusUsage;
    }
  }
  if (kind == Kind::Json) output.write(written == 0 ? "]\n" : "\n]\n");
  if (!output.finish()) {
    progress.finish();
    service::say(output.error());
    return service::kStatusOutputFailed;
  }
  return service::kStatusDone;
}

}  // namespace

int mergeParts(const std::vector<std::string>& partPaths, const std::optional<std::string>& csvPath,
               const std::optional<std::string>& jsonPath, bool quiet) {
  std::vector<files::NamedOutput> named;
  if (csvPath && *csvPath != "-") named.push_back({"--csv", *csvPath});
  if (jsonPath && *jsonPath != "-") named.push_back({"--json", *jsonPath});
  // No output replaces a part (a part given twice is said below, by its number).
  for (const files::NamedOutput& output : named) {
    for (const std::string& path : partPaths) {
      const files::NamedOutput pair[] = {output, {"the part", path}};
      if (const auto error = files::sharedOutputMessage(pair, files::StandardStreams::Ignored)) {
        service::say(*error);
        return service::kStatusUsage;
      }
    }
  }

  // The header beside a CSV part (p3.csv.part.json, which a shell's p*.json names too) stands
  // for its CSV part, which is taken once when both are given.
  std::vector<std::string> paths;
  const std::string_view suffix = sweep::kCsvSidecarSuffix;
  for (const std::string& path : partPaths) {
    if (path.size() <= suffix.size() || !path.ends_with(suffix)) {
      paths.push_back(path);
      continue;
    }
    const std::string csv = path.substr(0, path.size() - suffix.size());
    if (std::find(partPaths.begin(), partPaths.end(), csv) == partPaths.end() &&
        std::find(paths.begin(), paths.end(), csv) == paths.end()) {
      paths.push_back(csv);
    }
  }
  std::vector<Part> parts(paths.size());
  for (std::size_t k = 0; k < paths.size(); ++k) {
    parts[k].path = paths[k];
    if (const auto error = openPart(parts[k])) {
      service::say(*error);
      return service::kStatusUsage;
    }
  }
  struct Wanted {
    Kind kind;
    const std::optional<std::string>* path;
    const char* option;
  };
  const Wanted wanted[] = {{Kind::Csv, &csvPath, "--csv"}, {Kind::Json, &jsonPath, "--json"}};
  std::vector<std::pair<Kind, std::vector<Part*>>> kinds;
  for (const Wanted& each : wanted) {
    const bool given = std::any_of(parts.begin(), parts.end(),
                                   [&](const Part& part) { return part.kind == each.kind; });
    if (!*each.path) {
      if (given) {
        service::say(std::string(each.option) + " FILE is needed to merge the " +
            (each.kind == Kind::Csv ? "CSV" : "JSON") + " parts given");
        return service::kStatusUsage;
      }
      continue;
    }
    auto ordered = partsInOrder(parts, each.kind);
    if (const auto* error = std::get_if<std::string>(&ordered)) {
      service::say(*error);
      return service::kStatusUsage;
    }
    kinds.emplace_back(each.kind, std::move(std::get<std::vector<Part*>>(ordered)));
  }
  if (kinds.size() == 2 && kinds[0].second.front()->header.sweep !=
                               kinds[1].second.front()->header.sweep) {
    service::say("the CSV and the JSON parts belong to different sweeps");
    return service::kStatusUsage;
  }
  std::size_t total = 0;
  for (const auto& [kind, ordered] : kinds) total += ordered.front()->header.points;
  sweep::ProgressLine progress("crtbeam merge", "records", total, sweep::ProgressLine::wanted(quiet));
  // Each output is put in place only when it is complete.
  std::size_t done = 0;
  for (auto& [kind, ordered] : kinds) {
    files::StreamedOutput output(kind == Kind::Csv ? *csvPath : *jsonPath);
    const int status = merge(ordered, output, kind, progress, done);
    if (status != service::kStatusDone) return status;
  }
  progress.finish();
  return service::kStatusDone;
}

}  // namespace crtbeam::sweep
