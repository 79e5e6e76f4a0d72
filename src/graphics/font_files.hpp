// Where the graphics layer finds its .FON font files: first "*.FON" in the current folder,
// then "*.fon" in the program's own font folder, which lies at ../share/crtbeam/fonts from the
// folder that holds the executable, in the build tree as in an installed tree. File name
// patterns match without regard to case, as the original file system did.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace crtbeam::graphics {

// The one built-in setting of the program: its font folder, relative to the program's folder.
inline constexpr std::string_view kProgramFontFolder = "../share/crtbeam/fonts";

// The folder of the running executable (from /proc/self/exe); empty when it cannot be read.
std::filesystem::path executableFolder();

struct FontSearch {
  std::filesystem::path currentFolder = ".";
  std::filesystem::path programFolder = executableFolder();

  std::string firstPattern() const;   // *.FON in the current folder
  std::string secondPattern() const;  // *.fon in the program's font folder
};

// The regular files whose names match the last part of pattern ("*" and "?" as wildcards,
// either case), in the folder the pattern names (the current folder when it names none), in
// order of their names. A missing folder has none.
std::vector<std::filesystem::path> filesMatching(const std::string& pattern);

}  // namespace crtbeam::graphics
