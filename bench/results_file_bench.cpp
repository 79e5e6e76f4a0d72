// What opening the results file costs: on /dev/null, as a new file, and as an existing file
// that the start truncates (the file of an earlier run, as when a script runs the same
// command again). Each iteration opens the file, writes 74 lines (a few more than the worked
// run's) in its three phases, as the program does (the heading of 5 lines, a listing of 26,
// the rest), and closes it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "files/results_file.hpp"

namespace {

using crtbeam::files::ResultsFile;

const std::string kLine(69, 'x');
constexpr int kLines = 74;

std::filesystem::path benchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "crtbeam-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

void writeResults(const std::string& path) {
  ResultsFile file;
  if (!file.open(path)) std::abort();
  for (int i = 0; i < kLines; ++i) {
    file.writeLine(kLine);
    if (i == 4 || i == 4 + 26) file.flush();
  }
  file.close();
}

void ResultsFileOnDevNull(benchmark::State& bench) {
  for (auto _ : bench) writeResults("/dev/null");
}
BENCHMARK(ResultsFileOnDevNull);

void ResultsFileNew(benchmark::State& bench) {
  const std::filesystem::path folder = benchFolder();
  const std::string path = (folder / "new.res").string();
  for (auto _ : bench) {
    bench.PauseTiming();
    ::unlink(path.c_str());
    bench.ResumeTiming();
    writeResults(path);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(ResultsFileNew);

void ResultsFileTruncated(benchmark::State& bench) {
  const std::filesystem::path folder = benchFolder();
  const std::string path = (folder / "existing.res").string();
  writeResults(path);
  for (auto _ : bench) writeResults(path);
  std::filesystem::remove_all(folder);
}
BENCHMARK(ResultsFileTruncated);

// The open with truncation alone, of a file that holds the lines of an earlier run.
void TruncatingOpenOfAnEarlierFile(benchmark::State& bench) {
  const std::filesystem::path folder = benchFolder();
  const std::string path = (folder / "existing.res").string();
  for (auto _ : bench) {
    bench.PauseTiming();
    writeResults(path);
    bench.ResumeTiming();
    ResultsFile file;
    if (!file.open(path)) std::abort();
    bench.PauseTiming();
    file.close();
    bench.ResumeTiming();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(TruncatingOpenOfAnEarlierFile);

}  // namespace
