#include "server/api_requests.hpp"

#include <algorithm>
#include <cmath>

#include "service/input_settings.hpp"

namespace crtbeam::server {

[[noreturn]] void refuse(std::string message, std::string field, int status) {
  throw RequestError{status, std::move(message), std::move(field)};
}

// The decimal text of a JSON number, which reads back as the same double, or a text as typed
// ("4 mm"): the text the command line would have been given.
std::string numberText(const Json& value, const std::string& field) {
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    // the texts are joined as the command line's (NAME=FROM:TO:COUNT)
    if (text.find_first_of(":=") != std::string::npos) {
      refuse(field + " must be a number or a number with its unit, not " + service::quoteTyped(text), field);
    }
    return text;
  }
  if (!value.is_number()) refuse(field + " must be a number, or a text of a number with its unit", field);
  if (value.is_number_float() && !std::isfinite(value.get<double>())) {
    refuse(field + " must be a finite number", field);
  }
  return value.dump();
}

void checkMembers(const Json& body, std::initializer_list<std::string_view> names) {
  if (!body.is_object()) refuse("the request body must be a JSON object", "");
  for (const auto& [key, value] : body.items()) {
    if (std::find(names.begin(), names.end(), key) != names.end()) continue;
    std::string known;
    for (const std::string_view name : names) known += (known.empty() ? "" : ", ") + std::string(name);
    refuse("unknown member '" + key + "' (the members are " + known + ")", key);
  }
}

const engine::Model& modelNamed(std::string_view name) {
  const auto found = engine::findModel(name);
  if (const auto* error = std::get_if<std::string>(&found)) refuse(*error, "model");
  return *std::get<const engine::Model*>(found);
}

bool isInputName(const DesignTexts& design, std::string_view name) {
  return engine::findInput(*design.model, name).has_value();
}

// Each setting checked on its own, so that a refused value names its field: the first refusal
// thrown, or with refusals given every refused field in it.
engine::Design applyInputs(const DesignTexts& texts, std::vector<RequestError>* refusals) {
  engine::Design design(*texts.model);
  std::vector<std::string> refused;
  const auto report = [&](std::string message, std::string field) {
    if (!refusals) refuse(std::move(message), std::move(field));
    refused.push_back(field);
    refusals->push_back({400, std::move(message), std::move(field)});
  };
  for (const std::string& setting : texts.settings) {
    if (const auto error = service::applySettings(design, {setting})) {
      report(*error, "inputs." + setting.substr(0, setting.find('=')));
    }
  }
  const auto inputs = texts.model->inputs();
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const std::string field = "inputs." + std::string(inputs[k].name);
    if (std::find(refused.begin(), refused.end(), field) != refused.end()) continue;
    if (auto message = texts.model->checkInput(k, design.value(k))) report(*message, field);
  }
  return design;
}

// Every value a number, or a text read as the command line reads --lens Z and NAME=TEXT (what
// is typed into the design page's fields, a number with its unit, a choice by its name, auto).
void readCommonMembers(const Json& body, DesignTexts& design) {
  if (body.contains("model")) {
    if (!body["model"].is_string()) {
      refuse("model must be a text: " + engine::modelNames(), "model");
    }
    design.model = &modelNamed(body["model"].get<std::string>());
  }
  if (body.contains("lens") && !body["lens"].is_null()) {
    design.lens = body["lens"].is_string() ? body["lens"].get<std::string>()
                                           : numberText(body["lens"], "lens");
  }
  if (!body.contains("inputs")) return;
  const Json& inputs = body["inputs"];
  if (!inputs.is_object()) refuse("inputs must be an object of NAME: value", "inputs");
  for (const auto& [name, value] : inputs.items()) {
    if (!isInputName(design, name)) {
      refuse("unknown input '" + name + "' (the inputs are " + engine::inputNames(*design.model) +
                 ")",
             "inputs." + name);
    }
    // A choice by its name, an input left to the model by its word (or null); others numbers.
    const engine::InputSpec& spec =
        design.model->inputs()[*engine::findInput(*design.model, name)];
    if (spec.hasAutomatic() && value.is_null()) {
      design.settings.push_back(name + "=" + std::string(spec.automaticWord));
    } else if (value.is_string()) {
      design.settings.push_back(name + "=" + value.get<std::string>());
    } else {
      design.settings.push_back(name + "=" + numberText(value, "inputs." + name));
    }
  }
}

DesignTexts readDesign(const Json& body) {
  checkMembers(body, {"lens", "inputs", "model"});
  DesignTexts design;
  readCommonMembers(body, design);
  if (!design.lens) refuse("lens is required: the position of the magnetic lens in metres", "lens");
  return design;
}

// A design given in a query (the page's own URL): lens, model and inputs by name.
DesignTexts readDesign(const std::vector<std::pair<std::string, std::string>>& query,
                       std::optional<std::string>& size) {
  DesignTexts design;
  for (const auto& [name, value] : query) {
    if (name == "model") design.model = &modelNamed(value);
  }
  for (const auto& [name, value] : query) {
    if (name == "lens") {
      design.lens = value;
    } else if (name == "model") {
      continue;
    } else if (name == "size") {
      size = value;
    } else if (isInputName(design, name)) {
      design.settings.push_back(name + "=" + value);
    } else {
      refuse("unknown parameter '" + name + "' (the parameters are lens, model, size, " +
                 engine::inputNames(*design.model) + ")",
             name);
    }
  }
  if (!design.lens) refuse("lens is required: the position of the magnetic lens in metres", "lens");
  return design;
}

// The lens position of a design in the model's precision.
double lensOf(const DesignTexts& design) {
  double lens = 0;
  if (const auto error = service::readLensPosition(*design.model, *design.lens, lens)) {
    refuse(*error, "lens");
  }
  return lens;
}

// A varied quantity as the command line's text: "NAME=FROM:TO:COUNT" as it stands, or an object
// {name, from, to, count, spacing: linear | log | keys}.
std::string varyText(const Json& item, const std::string& field, bool withCount) {
  if (item.is_string()) return item.get<std::string>();
  if (!item.is_object()) refuse(field + " must be a text NAME=FROM:TO" + (withCount ? ":COUNT" : "") + " or an object", field);
  for (const auto& [key, value] : item.items()) {
    if (key != "name" && key != "from" && key != "to" && !(withCount && (key == "count" || key == "spacing"))) {
      refuse("unknown member '" + key + "' of " + field, field + "." + key);
    }
  }
  if (!item.contains("name") || !item["name"].is_string()) refuse(field + ".name must be a text", field + ".name");
  for (const char* bound : {"from", "to"}) {
    if (!item.contains(bound)) refuse(field + "." + bound + " is required", field + "." + bound);
  }
  const std::string name = item["name"].get<std::string>();
  std::string text = name + "=";
  std::string spacing = "linear";
  if (item.contains("spacing")) {
    if (!item["spacing"].is_string()) refuse(field + ".spacing must be linear, log or keys", field + ".spacing");
    spacing = item["spacing"].get<std::string>();
  }
  if (spacing == "log") {
    text += "log:";
  } else if (spacing != "linear" && spacing != "keys") {
    refuse(field + ".spacing must be linear, log or keys", field + ".spacing");
  }
  text += numberText(item["from"], field + ".from") + ":" + numberText(item["to"], field + ".to");
  if (withCount && (item.contains("count") || spacing != "keys")) {
    if (!item.contains("count")) refuse(field + ".count is required", field + ".count");
    const Json& count = item["count"];
    if (!count.is_number_integer()) refuse(field + ".count must be a whole number", field + ".count");
    text += ":" + count.dump();
  }
  return text;
}

std::vector<std::string> varyTexts(const Json& body, std::size_t most, bool withCount) {
  if (!body.contains("vary")) refuse("vary is required: the quantities to vary", "vary");
  const Json& vary = body["vary"];
  if (!vary.is_array() || vary.empty() || vary.size() > most) {
    refuse("vary must be an array of 1 to " + std::to_string(most) + " varied quantities", "vary");
  }
  std::vector<std::string> texts;
  for (std::size_t k = 0; k < vary.size(); ++k) {
    texts.push_back(varyText(vary[k], "vary[" + std::to_string(k) + "]", withCount));
  }
  return texts;
}

// A target or requirement: "throw=0.21", "minRadius<=8e-06" as optimize takes them.
std::vector<std::string> constraintTexts(const Json& body, const char* member) {
  std::vector<std::string> texts;
  if (!body.contains(member)) return texts;
  const Json& list = body[member];
  if (!list.is_array() || list.size() > 20) {
    refuse(std::string(member) + " must be an array of at most 20 texts", member);
  }
  for (std::size_t k = 0; k < list.size(); ++k) {
    const std::string field = std::string(member) + "[" + std::to_string(k) + "]";
    if (!list[k].is_string()) refuse(field + " must be a text such as throw=0.21", field);
    texts.push_back(list[k].get<std::string>());
  }
  return texts;
}

std::optional<std::string> figureMember(const Json& body, const char* member) {
  if (!body.contains(member)) return std::nullopt;
  if (!body[member].is_string()) refuse(std::string(member) + " must be the name of a figure", member);
  return body[member].get<std::string>();
}

// The trajectory at the resolution of the page's drawing, when a run's body says it: its
// "trajectoryRows", taken out of the body.
std::optional<std::size_t> takeTrajectoryRows(Json& body) {
  if (!body.is_object() || !body.contains("trajectoryRows")) return std::nullopt;
  const Json& most = body["trajectoryRows"];
  if (!most.is_number_integer() || most.get<long long>() < 2 || most.get<long long>() > 100000) {
    refuse("trajectoryRows must be a whole number from 2 to 100000", "trajectoryRows");
  }
  const std::size_t rows = most.get<std::size_t>();
  body.erase("trajectoryRows");
  return rows;
}

}  // namespace crtbeam::server
