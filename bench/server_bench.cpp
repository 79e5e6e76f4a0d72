// The design page's answers inside the program, without HTTP: what POST /api/run costs beyond
// its calculation (the results file in memory, the summary with its trajectory), and a sweep
// of 100 lens positions.
#include <benchmark/benchmark.h>

#include "server/routes.hpp"

namespace {

using namespace crtbeam;

void ServerRun(benchmark::State& bench) {
  server::Router router{server::RouterSettings{}};
  const server::Request request{"POST", "/api/run", {}, "127.0.0.1", {}, "application/json",
                                R"({"lens": 0.1, "inputs": {"Ua": 1200}})"};
  for (auto _ : bench) {
    const server::Answer answer = router.handle(request);
    benchmark::DoNotOptimize(answer.body.data());
  }
}
BENCHMARK(ServerRun)->Unit(benchmark::kMicrosecond);

void ServerSweepOfTheLens(benchmark::State& bench) {
  server::Router router{server::RouterSettings{}};
  const server::Request request{"POST", "/api/sweep", {}, "127.0.0.1", {}, "application/json",
                                R"({"vary": ["lens=0.03:0.14:100"]})"};
  for (auto _ : bench) {
    const server::Answer answer = router.handle(request);
    benchmark::DoNotOptimize(answer.body.data());
  }
}
BENCHMARK(ServerSweepOfTheLens)->Unit(benchmark::kMicrosecond);

}  // namespace
