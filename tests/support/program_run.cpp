/*
 * Runs the built program and shell commands for tests and hands back exit status and output.
 * runProgramFile goes through the shell in the run's temporary folder and reads the captured
 * streams back from files there, while startProgram forks and execs directly, returns without
 * waiting and leaves the end to Started::wait. Folder and program paths pass through shellQuoted,
 * but arguments stay raw shell text, so callers quote what needs it.
 */
#include "program_run.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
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

// The error_code overload keeps a failed removal from throwing out of the destructor. An empty
// folder means that none was made.
ProgramRun::~ProgramRun() {
  std::error_code ignored;
  if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

std::string listingPart(const std::string& out) {
  // the listing ends with an empty line
  const auto end = out.find("\n\n");
  // The + 2 keeps both newlines: "a\n\nb" gives "a\n\n".
  return end == std::string::npos ? out : out.substr(0, end + 2);
}

std::string ProgramRun::file(const std::string& name) const { return readFile(folder / name); }

void makeFolder(ProgramRun& run) {
  std::string pattern = (std::filesystem::temp_directory_path() / "crtbeam-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, which is why pattern is a string of its
  // own.
  run.folder = mkdtemp(pattern.data());
}

void runProgram(ProgramRun& run, const std::string& arguments) {
  runProgramFile(run, CRTBEAM_BINARY, arguments);
}

void runProgramFile(ProgramRun& run, const std::filesystem::path& program,
                    const std::string& arguments) {
  if (run.folder.empty()) makeFolder(run);
  // A group, so that the arguments may end in a pipe whose reader takes the program's output.
  const std::string command = "cd " + shellQuoted(run.folder.string()) + " && { " +
                              shellQuoted(program.string()) + " " + arguments +
                              "; } >stdout.txt 2>stderr.txt </dev/null";
  const int status = std::system(command.c_str());
  // An end by signal gives -1, which no exit status can equal.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = run.file("stdout.txt");
  run.err = run.file("stderr.txt");
  // The captures go once they are read, so the folder holds just the test's and the program's own
  // files.
  std::filesystem::remove(run.folder / "stdout.txt");
  std::filesystem::remove(run.folder / "stderr.txt");
}

int Started::wait() const {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // SIGTERM (15) gives 1015, clear of the exit statuses 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

Started startProgram(const std::filesystem::path& folder, std::vector<std::string> arguments,
                     int stdoutFd, int fd3, rlim_t fileSizeLimit) {
  arguments.insert(arguments.begin(), CRTBEAM_BINARY);
  std::vector<char*> argv;
  // argv points into the strings of arguments, so that vector must not change from here until
  // execv.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const std::string err = (folder / "stderr.txt").string();
  Started started;
  started.folder = folder;
  started.pid = ::fork();
  if (started.pid == 0) {
    if (::chdir(folder.c_str()) != 0) _exit(120);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (errFd < 0 || in < 0) _exit(121);
    // first out of the way of the numbers they go to
    const int out = ::fcntl(stdoutFd, F_DUPFD, 100);
    const int third = fd3 >= 0 ? ::fcntl(fd3, F_DUPFD, 100) : -1;
    const int error = ::fcntl(errFd, F_DUPFD, 100);
    const int input = ::fcntl(in, F_DUPFD, 100);
    ::dup2(input, 0);
    ::dup2(out, 1);
    ::dup2(error, 2);
    if (third >= 0) ::dup2(third, 3);
    // This also closes the duplicates made at 100 and above. A pipe end left open here would keep
    // its reader from seeing the end of the data.
    for (int fd = fd3 >= 0 ? 4 : 3; fd < 200; ++fd) ::close(fd);
    if (fileSizeLimit != RLIM_INFINITY) {
      const rlimit limit{fileSizeLimit, fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);  // SIGXFSZ left as it is: the program ignores it
    }
    ::execv(argv[0], argv.data());
    // Statuses 120 to 122 tell which step before the program failed. _exit leaves the parent's
    // buffered output and exit handlers alone.
    _exit(122);
  }
  return started;
}

bool makeFullPipe(int ends[2]) {
  if (::pipe(ends) != 0) return false;
  ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, 'x');
  // Without blocking, write fails once the pipe is full, which ends the loop; blocking is then
  // restored.
  while (::write(ends[1], filler.data(), filler.size()) > 0) {
  }
  ::fcntl(ends[1], F_SETFL, 0);
  return true;
}

CommandResult runCommand(const std::string& command) {
  CommandResult result{-1, {}};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.append(buffer, n);
  }
  // pclose gives a wait status, not the bare exit code: exit 2 arrives as 512.
  result.status = ::pclose(pipe);
  return result;
}

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  // Each quote closes the string, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string programCommand(const std::string& arguments) {
  const std::string program = shellQuoted(CRTBEAM_BINARY);
  return arguments.empty() ? program : program + " " + arguments;
}

}  // namespace crtbeam::testing
