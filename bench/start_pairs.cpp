// The whole program against a static C++ hello world built with the program's own flags
// (crtbeam_static_hello), in pairs: A B A B, 100 pairs of each command, the figure the median of
// the pairs' ratios of processor time (user + system, the kernel's accounting of each child),
// standard output a pipe that is read and discarded. `crtbeam --version` is a bare start,
// `crtbeam run --lens 0.1 --results /dev/null` the worked run of the classic model.
//
// It fails (status 1) when the program constructs the standard streams at its start: a
// translation unit that includes <iostream> (directly or through a library's header) links
// std::ios_base::Init's constructor in, which GCC 12's library then runs at every start.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kPairs = 100;

// The processor time of one run of words, in seconds; negative when it could not be run.
double cpuSeconds(const std::vector<std::string>& words) {
  std::vector<char*> arguments;
  for (const std::string& word : words) arguments.push_back(const_cast<char*>(word.c_str()));
  arguments.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return -1;
  }
  char buffer[4096];
  while (read(out[0], buffer, sizeof buffer) > 0) {
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool constructsStandardStreams(const char* program) {
  std::ifstream file(program, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return bytes.find("_ZNSt8ios_base4InitC1Ev") != std::string::npos;
}

}  // namespace

int main() {
  const std::string program = CRTBEAM_PROGRAM, hello = CRTBEAM_STATIC_HELLO;
  if (constructsStandardStreams(program.c_str())) {
    std::printf("%s constructs the standard streams at its start: a translation unit includes "
                "<iostream> (find it with g++ -H)\n", program.c_str());
    return 1;
  }
  struct Command {
    const char* what;
    std::vector<std::string> words;
    double goal;
  };
  const Command commands[] = {
      {"crtbeam --version", {program, "--version"}, 1.15},
      {"crtbeam run --lens 0.1 --results /dev/null",
       {program, "run", "--lens", "0.1", "--results", "/dev/null"}, 1.4},
  };
  std::printf("against a static C++ hello world, %d pairs, median of the ratios of processor "
              "time:\n", kPairs);
  for (const Command& command : commands) {
    std::vector<double> ratios;
    for (int k = 0; k < kPairs; ++k) {
      const double a = cpuSeconds(command.words), b = cpuSeconds({hello});
      if (a < 0 || b < 0) {
        std::printf("%s: cannot be run\n", command.what);
        return 1;
      }
      if (b > 0) ratios.push_back(a / b);
    }
    std::printf("  %-45s %.2f (goal %.2f)\n", command.what, median(ratios), command.goal);
  }
  return 0;
}
