// The design page's files (HTML, scripts, styles, the vendored plot library and its licence),
// compiled into the program from src/server/page/ by cmake/embed_page.cmake.
#pragma once

#include <cstddef>
#include <string_view>

namespace crtbeam::server {

struct PageAsset {
  std::string_view path;         // as requested: "/", "/app.js", "/vendor/uPlot.iife.min.js"
  std::string_view contentType;
  const unsigned char* data;
  std::size_t size;
};

// The file served at path; nullptr when there is none.
const PageAsset* findPageAsset(std::string_view path);

}  // namespace crtbeam::server
