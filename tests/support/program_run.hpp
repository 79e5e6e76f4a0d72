// Runs the built crtbeam program in a fresh temporary folder and collects what it did.
#pragma once

#include <filesystem>
#include <string>

namespace crtbeam::testing {

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
  std::filesystem::path folder;  // where it ran; removed with the object

  ProgramRun() = default;
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  ~ProgramRun();

  std::string file(const std::string& name) const;
  bool exists(const std::string& name) const { return std::filesystem::exists(folder / name); }
};

// Makes the run's temporary folder, for files a test puts there first.
void makeFolder(ProgramRun& run);

// arguments is a shell word list, e.g. "run --lens 0.1 --set S=0". The program runs in the
// run's folder, made here unless makeFolder made it.
void runProgram(ProgramRun& run, const std::string& arguments);

std::string readFile(const std::filesystem::path& path);

}  // namespace crtbeam::testing
