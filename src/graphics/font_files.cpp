/*
 * Builds the two font search patterns and expands a pattern into a sorted list of files. Errors
 * from the file system are not thrown on: a folder that cannot be opened gives an empty list, and
 * a failure midway keeps the files found so far.
 */
#include "graphics/font_files.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <system_error>

namespace crtbeam::graphics {

std::filesystem::path executableFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path{} : program.parent_path();
}

std::string FontSearch::firstPattern() const { return (currentFolder / "*.FON").string(); }

std::string FontSearch::secondPattern() const {
  return (programFolder / kProgramFontFolder / "*.fon").lexically_normal().string();
}

std::vector<std::filesystem::path> filesMatching(const std::string& pattern) {
  const std::filesystem::path patternPath(pattern);
  const std::string namePattern = patternPath.filename().string();
  std::filesystem::path folder = patternPath.parent_path();
  if (folder.empty()) folder = ".";

  std::vector<std::filesystem::path> files;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return files;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const std::filesystem::directory_entry& entry = *entries;
    const std::string name = entry.path().filename().string();
    // FNM_PERIOD keeps "*" from matching a leading dot, so hidden files are left out.
    if (fnmatch(namePattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
    std::error_code typeError;
    if (entry.is_regular_file(typeError)) files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the order in which fonts are registered, and so
  // which match setFont takes, repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace crtbeam::graphics
