// A fresh folder under the system's temporary folder, removed with the object; and the folder
// of the program's own fonts in the build tree.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace crtbeam::testing {

class TemporaryFolder {
 public:
  TemporaryFolder() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("crtbeam-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, std::string_view text) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

 private:
  std::filesystem::path path_;
};

// The folder of the program built with the tests (build/bin), from which it finds its fonts.
inline std::filesystem::path programFolder() {
  return std::filesystem::path(CRTBEAM_BINARY).parent_path();
}

inline std::filesystem::path builtModernFont() {
  return (programFolder() / "../share/crtbeam/fonts/modern.fon").lexically_normal();
}

}  // namespace crtbeam::testing
