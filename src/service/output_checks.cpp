/*
 * Decides whether the outputs of one command line can be written side by side, and gives the first
 * objection as a message. checkCommandOutputs works in four passes: empty names and standard
 * output, files shared between outputs, files in the folder of the column pictures, then
 * extensions. The first pass rewrites a path that names standard output to "-", and the later
 * passes and anyOnStandardOutput rely on that spelling. The helpers above it compare files through
 * stat and look extensions up in a table.
 */
#include "service/output_checks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "files/output_paths.hpp"
#include "files/whole_file.hpp"
#include "service/input_settings.hpp"
#include "service/name_messages.hpp"

namespace crtbeam::service {

namespace {

std::string lowerCase(std::string text) {
  for (char& c : text) {
    // ASCII letters only, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string extensionOf(const std::string& path) {
  // The dot is part of the result: plot.PNG gives ".png". A name without an extension gives an
  // empty string, which formatNamed does not find.
  return lowerCase(std::filesystem::path(path).extension().string());
}

struct Format {
  std::string_view extension;
  std::string_view name;  // "a CSV file"
};
constexpr Format kFormats[] = {
    {".json", "JSON"},  {".csv", "CSV"},  {".png", "a PNG picture"}, {".svg", "an SVG picture"},
    {".pdf", "a PDF"},  {".toml", "a design file (TOML)"}, {".res", "a results file"},
};

std::string_view formatNamed(const std::string& extension) {
  for (const Format& format : kFormats) {
    if (format.extension == extension) return format.name;
  }
  // Empty for an extension outside the table, such as .txt; extensionMessage then lets the output
  // through unless it takes only its own extensions.
  return {};
}

// What an output writes and the extensions it takes (the first names it).
struct Writes {
  std::string_view what;
  std::vector<std::string_view> extensions;
  bool onlyThose;  // else any extension but those of another format
};

Writes writesOf(OutputKind kind) {
  switch (kind) {
    case OutputKind::Results: return {"the results file", {".res"}, false};
    case OutputKind::Json: return {"JSON", {".json"}, false};
    case OutputKind::Csv: return {"CSV", {".csv"}, false};
    case OutputKind::Png: return {"a PNG picture", {".png"}, true};
    case OutputKind::Picture: return {"PNG, SVG or PDF by the extension", {".png", ".svg", ".pdf"}, true};
    case OutputKind::DesignFile: return {"a design file", {".toml"}, true};
    case OutputKind::Folder: break;
  }
  return {"a folder", {}, false};
}

std::string extensionList(const std::vector<std::string_view>& extensions) {
  return listedNames(extensions, " or ");
}

std::optional<std::string> extensionMessage(const CommandOutput& output, const std::string& path) {
  if (output.kind == OutputKind::Folder || path == files::kStandardOutputName) return std::nullopt;
  // a device or a pipe (/dev/null, a process substitution) takes an output of one format
  // whatever its name; a picture takes its format from the name
  struct stat status {};
  // A path that stat cannot find, a regular file and a folder go on to the extension check.
  if (output.kind != OutputKind::Picture && ::stat(path.c_str(), &status) == 0 &&
      !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    return std::nullopt;
  }
  const Writes writes = writesOf(output.kind);
  const std::string extension = extensionOf(path);
  if (std::find(writes.extensions.begin(), writes.extensions.end(), extension) !=
      writes.extensions.end()) {
    return std::nullopt;
  }
  if (writes.onlyThose) {
    return std::string(output.option) + " writes " + std::string(writes.what) + ": its file needs " +
           (writes.extensions.size() == 1 ? "the extension " : "one of the extensions ") +
           extensionList(writes.extensions) + ", not " + quoteTyped(path);
  }
  // For a Json output, run.json has passed above, run.txt passes here since no format in the table
  // has .txt, and run.csv gets the message.
  const std::string_view other = formatNamed(extension);
  if (other.empty()) return std::nullopt;
  return std::string(output.option) + " writes " + std::string(writes.what) + ", but " +
         quoteTyped(path) + " names " + std::string(other) + " by its extension; name it " +
         extensionList(writes.extensions) + " or without one of another format";
}

bool sameFile(const struct stat& a, const struct stat& b) {
  // An inode number is unique only within its device, so both must agree. This also matches hard
  // links and, as stat follows them, symbolic links.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether path names the file or pipe that standard output writes.
bool namesStandardOutput(const std::string& path) {
  struct stat out {}, named {};
  // A terminal or another device on standard output gives false, so only a regular file or a pipe
  // can match by device and inode.
  if (::fstat(STDOUT_FILENO, &out) != 0 || !(S_ISREG(out.st_mode) || S_ISFIFO(out.st_mode))) {
    return false;
  }
  return ::stat(path.c_str(), &named) == 0 && sameFile(out, named);
}

// The name of a picture that --columns draws: column-NNNN.png.
bool isColumnPictureName(const std::string& name) {
  constexpr std::string_view kStart = "column-", kEnd = ".png";
  // The fixed parts take 7 + 4 = 11 characters, so at least 12 are needed. Without this test
  // "column-.png" would pass, since all_of is true for an empty range.
  if (name.size() <= kStart.size() + kEnd.size() || !name.starts_with(kStart) ||
      !name.ends_with(kEnd)) {
    return false;
  }
  const std::string digits = name.substr(kStart.size(), name.size() - kStart.size() - kEnd.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string needsMessage(std::string_view option, std::string_view what, std::string_view needed) {
  return std::string(option) + " " + std::string(what) + ": it needs " + std::string(needed);
}

std::optional<std::string> checkCommandOutputs(std::span<const CommandOutput> outputs) {
  const CommandOutput* onStandardOutput = nullptr;
  for (const CommandOutput& output : outputs) {
    if (!*output.path) continue;
    // A reference to the caller's own string, so setting it to "-" below changes the path the
    // caller sees afterwards.
    std::string& path = **output.path;
    if (path.empty()) {
      return std::string(output.option) + " needs a " +
             (output.kind == OutputKind::Folder ? "folder" : "file") + " name";
    }
    if (output.kind == OutputKind::Folder) continue;
    // Done before the duplicate test, so that "-" and another name of the same pipe collide there.
    if (path != files::kStandardOutputName && namesStandardOutput(path)) {
      path = std::string(files::kStandardOutputName);
    }
    if (path != files::kStandardOutputName) continue;
    if (onStandardOutput) {
      return std::string(onStandardOutput->option) + " and " + std::string(output.option) +
             " both name standard output; each output needs a file of its own";
    }
    onStandardOutput = &output;
  }

  std::vector<files::NamedOutput> named;
  for (const CommandOutput& output : outputs) {
    // The first loop has already refused a second "-", and a folder is not a file that two outputs
    // could share.
    if (!*output.path || **output.path == files::kStandardOutputName ||
        output.kind == OutputKind::Folder) {
      continue;
    }
    named.push_back({output.option, **output.path});
  }
  if (auto shared = files::sharedOutputMessage(named, files::StandardStreams::Compared)) {
    return shared;
  }
  // A picture that --columns draws would replace a file of another output.
  for (const CommandOutput& output : outputs) {
    if (!*output.path || output.kind == OutputKind::Folder ||
        **output.path == files::kStandardOutputName) {
      continue;
    }
    const std::filesystem::path resolved = files::resolveOutputPath(**output.path);
    for (const CommandOutput& folder : outputs) {
      if (folder.kind != OutputKind::Folder || !*folder.path) continue;
      std::filesystem::path folderPath = files::resolveOutputPath(**folder.path);
      // A path that ends in a slash has an empty last part; parent_path drops it, so that the
      // comparison with a file's parent holds.
      if (folderPath.filename().empty()) folderPath = folderPath.parent_path();
      if (resolved.parent_path() == folderPath &&
          isColumnPictureName(resolved.filename().string())) {
        return std::string(output.option) + " " + quoteTyped(**output.path) +
               " lies in the folder of " + std::string(folder.option) + " " +
               quoteTyped(**folder.path) +
               ", whose pictures are named column-NNNN.png; each output needs a file of its own";
      }
    }
  }
  // Extensions come last, so a clash between two outputs is reported before a wrong extension.
  for (const CommandOutput& output : outputs) {
    if (!*output.path) continue;
    if (auto message = extensionMessage(output, **output.path)) return message;
  }
  return std::nullopt;
}

bool anyOnStandardOutput(std::span<const CommandOutput> outputs) {
  return std::any_of(outputs.begin(), outputs.end(), [](const CommandOutput& output) {
    return *output.path && **output.path == files::kStandardOutputName;
  });
}

}  // namespace crtbeam::service
