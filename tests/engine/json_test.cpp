// The text of JSON values: nlohmann-json's own text, with the floats of the classic model in
// their float form and every other number as the double it is.
#include "engine/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace crtbeam::engine {
namespace {

// The JSON of the same shape with float numbers: nlohmann-json writes each as the float's
// shortest text, which is what the summaries have always held.
using FloatJson = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                       std::uint64_t, float>;

float randomFloat(std::mt19937& random) {
  // any bit pattern of a finite float, and the awkward ones now and then
  const float awkward[] = {0.0f, -0.0f, 1e-5f, 1e-4f, 123456.0f, 1234567.0f, 1e7f, 0.0011f,
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::max()};
  if (random() % 4 == 0) return awkward[random() % std::size(awkward)];
  for (;;) {
    const std::uint32_t word = static_cast<std::uint32_t>(random());
    float value;
    std::memcpy(&value, &word, sizeof value);
    if (std::isfinite(value)) return value;
  }
}

// A random document and its twin with float numbers.
void randomDocument(std::mt19937& random, int depth, Json& value, FloatJson& twin) {
  const int kind = depth > 3 ? static_cast<int>(random() % 5) : static_cast<int>(random() % 7);
  switch (kind) {
    case 0: {
      const float number = randomFloat(random);
      value = number;
      twin = number;
      return;
    }
    case 1: {
      const auto integer = static_cast<std::int64_t>(random()) - (1 << 30);
      value = integer;
      twin = integer;
      return;
    }
    case 2:
      value = twin = "text \"quoted\"\n\xd0\xa0\x01";
      return;
    case 3:
      value = twin = (random() % 2 == 0);
      return;
    case 4:
      value = twin = nullptr;
      return;
    default: {
      const bool object = kind == 5;
      value = object ? Json::object() : Json::array();
      twin = object ? FloatJson::object() : FloatJson::array();
      const int count = static_cast<int>(random() % 4);
      for (int k = 0; k < count; ++k) {
        Json child;
        FloatJson childTwin;
        randomDocument(random, depth + 1, child, childTwin);
        if (object) {
          const std::string key = "k" + std::to_string(random() % 100);
          value[key] = child;
          twin[key] = childTwin;
        } else {
          value.push_back(child);
          twin.push_back(childTwin);
        }
      }
      return;
    }
  }
}

TEST(JsonText, FloatsComeOutAsNlohmannWritesThemAsFloats) {
  std::mt19937 random(7);
  for (int k = 0; k < 3000; ++k) {
    Json value;
    FloatJson twin;
    randomDocument(random, 0, value, twin);
    for (const int indent : {-1, 2}) {
      ASSERT_EQ(jsonText(value, Precision::Float, indent),
                twin.dump(indent, ' ', false, FloatJson::error_handler_t::replace))
          << "document " << k;
    }
  }
}

TEST(JsonText, DoublesComeOutAsNlohmannWritesThem) {
  std::mt19937_64 random(8);
  std::uniform_real_distribution<double> exponent(-30, 30);
  for (int k = 0; k < 3000; ++k) {
    const double number = std::pow(10.0, exponent(random)) * (k % 2 ? -1 : 1);
    const Json value = {{"x", number}, {"list", {number, 1, "a"}}};
    EXPECT_EQ(jsonText(value, Precision::Double, 2), value.dump(2)) << number;
    // a number that is no float keeps its double text also in a document of floats
    if (static_cast<double>(static_cast<float>(number)) != number) {
      EXPECT_EQ(jsonText(value, Precision::Float), value.dump()) << number;
    }
  }
}

TEST(JsonText, Examples) {
  struct Case {
    double value;
    Precision precision;
    const char* text;
  };
  const Case cases[] = {
      {0.0011f, Precision::Float, "0.0011"},
      {0.0011f, Precision::Double, "0.0010999999940395355"},
      {0.0011, Precision::Float, "0.0011"},  // no float: its own shortest text
      {40000.0f, Precision::Float, "40000.0"},
      {1e7f, Precision::Float, "1e+07"},
      {1e7, Precision::Double, "10000000.0"},
      {6.5e-6f, Precision::Float, "6.5e-06"},
      {-0.0, Precision::Float, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), Precision::Float, "null"},
      {-std::numeric_limits<double>::infinity(), Precision::Double, "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonText(Json(c.value), c.precision), c.text) << c.text;
  }
  EXPECT_EQ(jsonText(Json::object(), Precision::Float, 2), "{}");
  EXPECT_EQ(jsonText(Json::array(), Precision::Float, 2), "[]");
  EXPECT_EQ(jsonText(Json{{"a", {1, 2}}, {"b", Json::object()}}, Precision::Float, 2),
            "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");
  // bytes that are no UTF-8 are replaced, not thrown
  EXPECT_EQ(jsonText(Json("a\xff"), Precision::Float), "\"a\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace crtbeam::engine
