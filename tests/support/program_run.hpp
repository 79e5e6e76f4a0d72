// Runs the built crtbeam program and collects what it did: through the shell in a fresh
// temporary folder, or started with the descriptors a test gives it; and shell commands.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace crtbeam::testing {

std::string readFile(const std::filesystem::path& path);

// What `crtbeam run` wrote before its figures: the listing, up to its empty line (all of out
// when it has none).
std::string listingPart(const std::string& out);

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
// The same with the program at another path (a copy of the built one, say).
void runProgramFile(ProgramRun& run, const std::filesystem::path& program,
                    const std::string& arguments);

// The program started in folder with its standard output on stdoutFd (and descriptor 3 on
// fd3 when given), standard input on /dev/null, standard error in stderr.txt there, a file
// size limit when given; no other descriptor is passed on.
struct Started {
  pid_t pid = -1;
  std::filesystem::path folder;
  // The exit status, or 1000 + the signal that ended the program.
  int wait() const;
  std::string err() const { return readFile(folder / "stderr.txt"); }
};
Started startProgram(const std::filesystem::path& folder, std::vector<std::string> arguments,
                     int stdoutFd, int fd3 = -1, rlim_t fileSizeLimit = RLIM_INFINITY);

// How a headless command ends on each signal that ends it: its status and its one line.
struct SignalEnd {
  int signal;
  int status;
  const char* line;
};
inline constexpr SignalEnd kSignalEnds[] = {
    {SIGINT, 130, "crtbeam: interrupted (SIGINT)\n"},
    {SIGTERM, 143, "crtbeam: terminated (SIGTERM)\n"},
    {SIGHUP, 129, "crtbeam: hung up (SIGHUP)\n"},
};

// A pipe whose buffer is full and that nobody reads: a program writing to its end waits there.
// ends[0] reads, ends[1] writes; false when it could not be made.
bool makeFullPipe(int ends[2]);

// A shell command's exit status (as pclose gives it) and its output, standard error included.
struct CommandResult {
  int status;
  std::string output;
};
CommandResult runCommand(const std::string& command);
std::string shellQuoted(const std::string& text);
// The built program as the first words of a shell command, with arguments after it.
std::string programCommand(const std::string& arguments = {});

}  // namespace crtbeam::testing
