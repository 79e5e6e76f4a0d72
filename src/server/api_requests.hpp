// The requests of the design page's JSON API read as the command line reads its own: a design
// (model, lens, inputs by the model's table), varied quantities, targets and requirements as
// texts of the command line, each refused value naming its field and the status to answer.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/models.hpp"

namespace crtbeam::server {

using Json = nlohmann::json;

// A request that cannot be answered as asked: its status, message and the field at fault.
struct RequestError {
  int status;
  std::string message;
  std::string field;
};

[[noreturn]] void refuse(std::string message, std::string field, int status = 400);

// The decimal text of a JSON number, which reads back as the same double, or a text as typed
// ("4 mm"): the text the command line would have been given.
std::string numberText(const Json& value, const std::string& field);

void checkMembers(const Json& body, std::initializer_list<std::string_view> names);

const engine::Model& modelNamed(std::string_view name);

// A design as the command line takes it: the model, NAME=VALUE settings and the lens position
// as texts.
struct DesignTexts {
  const engine::Model* model = &engine::defaultModel();
  std::vector<std::string> settings;
  std::optional<std::string> lens;
};

bool isInputName(const DesignTexts& design, std::string_view name);

// Each setting checked on its own, so that a refused value names its field: the first refusal
// thrown, or with refusals given every refused field in it.
engine::Design applyInputs(const DesignTexts& texts, std::vector<RequestError>* refusals = nullptr);

// Every value a number, or a text read as the command line reads --lens Z and NAME=TEXT (what
// is typed into the design page's fields, a number with its unit, a choice by its name, auto).
void readCommonMembers(const Json& body, DesignTexts& design);

DesignTexts readDesign(const Json& body);

// A design given in a query (the page's own URL): lens, model and inputs by name.
DesignTexts readDesign(const std::vector<std::pair<std::string, std::string>>& query,
                       std::optional<std::string>& size);

// The lens position of a design in the model's precision.
double lensOf(const DesignTexts& design);

// A varied quantity as the command line's text: "NAME=FROM:TO:COUNT" as it stands, or an object
// {name, from, to, count, spacing: linear | log | keys}.
std::string varyText(const Json& item, const std::string& field, bool withCount);

std::vector<std::string> varyTexts(const Json& body, std::size_t most, bool withCount);

// A target or requirement: "throw=0.21", "minRadius<=8e-06" as optimize takes them.
std::vector<std::string> constraintTexts(const Json& body, const char* member);

std::optional<std::string> figureMember(const Json& body, const char* member);

// The trajectory at the resolution of the page's drawing, when a run's body says it: its
// "trajectoryRows", taken out of the body.
std::optional<std::size_t> takeTrajectoryRows(Json& body);

}  // namespace crtbeam::server
