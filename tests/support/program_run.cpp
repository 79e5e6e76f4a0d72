#include "program_run.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace crtbeam::testing {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ProgramRun::~ProgramRun() {
  std::error_code ignored;
  if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

std::string ProgramRun::file(const std::string& name) const { return readFile(folder / name); }

void makeFolder(ProgramRun& run) {
  std::string pattern = (std::filesystem::temp_directory_path() / "crtbeam-test-XXXXXX").string();
  run.folder = mkdtemp(pattern.data());
}

void runProgram(ProgramRun& run, const std::string& arguments) {
  if (run.folder.empty()) makeFolder(run);
  // A group, so that the arguments may end in a pipe whose reader takes the program's output.
  const std::string command = "cd '" + run.folder.string() + "' && { '" CRTBEAM_BINARY "' " +
                              arguments + "; } >stdout.txt 2>stderr.txt </dev/null";
  const int status = std::system(command.c_str());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = run.file("stdout.txt");
  run.err = run.file("stderr.txt");
  std::filesystem::remove(run.folder / "stdout.txt");
  std::filesystem::remove(run.folder / "stderr.txt");
}

}  // namespace crtbeam::testing
