// The design page's API over the service: what each endpoint answers, as a status and a body.
// This is the one place of the server that knows the service's calls, the models' tables of
// inputs and figures, the sweep's records and the search; the HTTP side (routes.hpp) knows only
// requests and answers. A request's numbers are read from their decimal text as the
// command line reads them, so that an answer equals the command line's for the same design.
// Nothing here touches the file system on a request's behalf (a picture is drawn in a private
// temporary folder that no request can name).
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace crtbeam::server {

struct Answer {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::string fileName;  // a download's name; empty for none
};

// An error as every endpoint gives it: {"error": message, "status": status, "field": field}.
Answer errorAnswer(int status, std::string_view message, std::string_view field = {});

// What a calculating request may use: its threads and its deadline, checked between points.
struct Work {
  int threads = 1;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  bool expired() const { return std::chrono::steady_clock::now() > deadline; }
};

inline constexpr std::size_t kMaxSweepPoints = 100'000;
inline constexpr std::size_t kMaxOptimizeGridPoints = 20'000;

// GET /api/version: the program's version and its models.
Answer versionAnswer();
// GET /api/params[?model=NAME]: every input (name, meaning, unit, start value, the range the
// page's slider covers), the lens position and the figures.
Answer parametersAnswer(std::string_view model);

// POST /api/run: the summary that `crtbeam run --json --trajectory-json` writes; 422 with it
// (and "error") when the calculation failed or the lens was rejected. The calculation shares
// its own work (the physical model's traced rays) out to the work's threads.
Answer runAnswer(const nlohmann::json& body, const Work& work);
// POST /api/sweep: the axes and the records that `crtbeam sweep --json` writes.
Answer sweepAnswer(const nlohmann::json& body, const Work& work);
// POST /api/optimize: the report that `crtbeam optimize --json` writes.
Answer optimizeAnswer(const nlohmann::json& body, const Work& work);

// POST /api/check/ENDPOINT (run, sweep, optimize) with ENDPOINT's body: 200 with what ENDPOINT
// would answer ("status") and every refusal ({"field", "error"}, the inputs' in the command
// line's words); for a run the calculation's summary too, 422's included. A refused input is
// thus an answer to the design page, while ENDPOINT itself still refuses it with 400 or 422 for
// a client that stops on a failed request.
Answer checkAnswer(std::string_view endpoint, const nlohmann::json& body, const Work& work);

// GET /download/NAME?lens=...&NAME=VALUE...: design.toml, summary.json, trajectory.csv,
// results.res, column.svg, column.png for the design in the query (the page's own query).
Answer downloadAnswer(std::string_view name,
                      const std::vector<std::pair<std::string, std::string>>& query,
                      const Work& work);

}  // namespace crtbeam::server
