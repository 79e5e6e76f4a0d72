// The API's JSON request reader: any body posted to /api/run, /api/sweep and /api/check/run,
// and any query of a download, through the router as the server hands them over. Each gets an
// answer with its status (400, 413, 422, 503 past a short deadline: the points are not what is
// tried here), never undefined behaviour, a crash or a 500.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/routes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crtbeam::server;
  static Router router([] {
    RouterSettings settings;
    settings.requestTime = std::chrono::milliseconds(20);
    return settings;
  }());
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string_view path : {"/api/run", "/api/sweep", "/api/check/run"}) {
    const Answer answer = router.handle({"POST", path, {}, "localhost", {}, "application/json", text});
    if (answer.status >= 500 && answer.status != 503) std::abort();
  }
  // the same bytes as the query of the summary's download (its calculation is one run)
  const Answer answer = router.handle({"GET", "/download/design.toml", text, "localhost", {}, {}, {}});
  if (answer.status >= 500 && answer.status != 503) std::abort();
  return 0;
}
