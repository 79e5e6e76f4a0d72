// Makes the manual page crtbeam(1) (its scdoc source, which scdoc turns into the page) and the
// bash completion of crtbeam from the program's own tables: the options of every command with
// their value names, help and defaults (commands/command_options.hpp), the help's wording
// (commands/command_help.hpp) and the names of the models' inputs and figures. Run at build
// time: make_manual MANUAL.scd COMPLETION.
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/command_help.hpp"
#include "commands/command_options.hpp"
#include "engine/models.hpp"

namespace {

using namespace crtbeam;
using commands::CommandOption;
using commands::CommandSpec;

// scdoc's marks taken literally: bold, underline, and a list or a heading at a line's start.
std::string escaped(std::string_view text) {
  std::string out;
  bool lineStart = true;
  for (const char c : text) {
    if (c == '*' || c == '_' || c == '\\' || (lineStart && (c == '-' || c == '#'))) out += '\\';
    out += c;
    lineStart = c == '\n';
  }
  return out;
}

constexpr std::string_view kDescription =
    "crtbeam designs the electron-optical column of a cathode-ray tube: a spherical Pierce "
    "electron gun, a two-cylinder electrostatic immersion lens, a magnetic focusing lens and a "
    "screen. From twelve inputs it integrates the beam envelope with space charge and thermal "
    "velocities, places the magnetic lens, finds the beam waist and writes a results file with "
    "the lens and screen positions, the smallest radius, the coil's ampere-turns and the "
    "convergence angle.\n\n"
    "Started without a command in a terminal of at least 80x25, crtbeam shows its interactive "
    "program: the input form, the file dialog, the listing of the first pass, the prompt for the "
    "lens position, the plot of the trajectory. The commands run headless, for scripts: run "
    "computes one design, sweep a grid of them (merge joins the parts of one run on several "
    "machines), optimize searches for the best, params lists the inputs, serve shows the column "
    "in the browser.\n\n"
    "For every output that a command writes whole, the name - is standard output; an output "
    "there sends the listing and the figures to stderr. Every message starts with "
    "\"crtbeam:\"; a mistyped option, command, input or figure is answered with the nearest "
    "name.";

constexpr std::string_view kDesignFiles =
    "--save-design writes a design file and --design reads it back, or the JSON summary of a "
    "run (--json). The file is TOML: the key crtbeam names the version that wrote it, model "
    "the model (classic when left out), lens the lens position in m (0.1 when left out), and "
    "the table [inputs] the inputs by the names of --set in their units; an input left out "
    "keeps its start value. Each value is read as --set reads it, and the file holds every input "
    "as the shortest decimal of its float, so that run --design writes the results file of the "
    "run that saved it, byte for byte. --lens and --set on the command line override the file. "
    "An unknown key, a value of the wrong type or out of range is a usage error naming the "
    "file, the line and the key.";

struct Example {
  std::string_view command;
  std::string_view what;
};
constexpr Example kExamples[] = {
    {"crtbeam run", "the start values of the input form, the lens at 0.1 m"},
    {"crtbeam run --lens 0.09 --set Ua=1200 RkRa=2.5 --results column.res",
     "a design of its own, its results file"},
    {"crtbeam run --json - | jq .results", "the summary on standard output"},
    {"crtbeam run --design column.toml --set U2=35000 --save-design next.toml",
     "a design kept in a file, changed and kept again"},
    {"crtbeam sweep --vary lens=0.015:0.14:200 --csv lens.csv --plot lens.png",
     "the spot and the ampere-turns over the lens position"},
    {"crtbeam optimize --vary Rx=0.005:0.06 --target throw=Lscreen",
     "the beam radius that puts the waist on the screen"},
    {"crtbeam params", "the inputs with their units, start values and ranges"},
    {"crtbeam serve --open", "the design page in the browser"},
};


std::string manualPage() {
  std::string page = "crtbeam(1)\n\n# NAME\n\ncrtbeam - the electron-optical column of a cathode-ray "
                     "tube\n\n# SYNOPSIS\n\n*crtbeam*\n\n";
  for (const CommandSpec* command : commands::kAll) {
    page += "*crtbeam " + std::string(command->name) + "* [_options_]";
    if (!command->operands.empty()) page += " _" + escaped(command->operands) + "_";
    page += "\n\n";
  }
  page += "# DESCRIPTION\n\n" + escaped(kDescription) + "\n\n# COMMANDS\n\n";
  for (const CommandSpec* command : commands::kAll) {
    page += "## crtbeam " + std::string(command->name) + "\n\n" + escaped(command->summary) + ".\n\n";
    for (const CommandOption& option : command->options) {
      const commands::OptionSpec& spec = *option.option;
      page += "*" + std::string(spec.name) + "*";
      if (!spec.shortName.empty()) page += ", *" + std::string(spec.shortName) + "*";
      if (!spec.isFlag()) page += " _" + escaped(spec.valueName) + "_";
      page += "\n\t" + escaped(commands::optionHelp(option)) + "\n\n";
    }
    if (!command->notes.empty()) page += escaped(commands::expandHelpText(command->notes)) + "\n\n";
    page += "Exit statuses: " + escaped(command->statuses) + ".\n\n";
  }
  page += "# INPUTS AND FIGURES\n\n" +
          escaped("The inputs of each model, by the names of --set and --vary with their start "
                  "values (crtbeam params --model NAME shows also the ranges), and the figures "
                  "that --minimize, --target, --require and --by name.") +
          "\n\n";
  for (const engine::ModelEntry& entry : engine::modelEntries()) {
    const engine::Model* model = entry.model();
    if (!model) continue;
    page += "## The " + std::string(entry.name) + " model\n\n";
    for (const engine::InputSpec& input : model->inputs()) {
      std::string text(input.meaning);
      for (std::size_t k = 0; k < input.choices.size(); ++k) {
        text += std::string(k == 0 ? ": " : ", ") + std::string(input.choices[k].name) + " (" +
                std::string(input.choices[k].meaning) + ")";
      }
      text += "; start " + engine::inputText(input, input.start);
      if (input.hasAutomatic()) text += " (left to the model: " + std::string(input.automatic) + ")";
      page += "*" + escaped(input.name) + "*" +
              (input.unit.empty() ? "" : " (" + escaped(input.unit) + ")") + "\n\t" +
              escaped(text) + "\n\n";
    }
    std::string figures;
    for (const engine::FigureSpec& figure : model->figures()) {
      if (figure.kind != engine::FigureKind::Number) continue;
      figures += (figures.empty() ? "" : ", ") + std::string(figure.name);
    }
    page += "Figures: " + escaped(figures) + ".\n\n";
  }
  page += "# DESIGN FILES\n\n" + escaped(kDesignFiles) + "\n\n# EXIT STATUS\n\n";
  for (const commands::ExitStatusText& status : commands::kExitStatuses) {
    page += "*" + std::string(status.statuses) + "*\n\t" + escaped(status.meaning) + "\n\n";
  }
  page += "# EXAMPLES\n\n";
  for (const Example& example : kExamples) {
    page += "*" + escaped(example.command) + "*\n\t" + escaped(example.what) + "\n\n";
  }
  page +=
      "# FILES\n\n"
      "_share/crtbeam/fonts/modern.fon_ beside the program's _bin/_\n\tthe vector font of the "
      "plot\n\n"
      "_lib/crtbeam/crtbeam" + escaped("_plots.so") + "_, _lib/crtbeam/crtbeam" +
      escaped("_http.so") + "_\n\tthe picture and HTTP modules, opened when wanted\n\n"
      "# SEE ALSO\n\nThe README of crtbeam, and its docs/ folder.\n";
  return page;
}

std::string words(const std::set<std::string>& names, std::string_view after = {}) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : " ") + name + std::string(after);
  return out;
}

std::string completion() {
  std::set<std::string> inputs, figures, models{"both"};
  for (const engine::ModelEntry& entry : engine::modelEntries()) {
    models.insert(std::string(entry.name));
    const engine::Model* model = entry.model();
    if (!model) continue;
    for (const engine::InputSpec& input : model->inputs()) inputs.insert(std::string(input.name));
    for (const engine::FigureSpec& figure : model->figures()) {
      if (figure.kind == engine::FigureKind::Number) figures.insert(std::string(figure.name));
    }
  }
  std::set<std::string> commands;
  for (const CommandSpec* command : commands::kAll) commands.insert(std::string(command->name));
  std::set<std::string> varied = inputs;
  varied.insert("lens");

  // what the value of each option is completed with: words, or names of files or folders
  const auto fromWords = [](const std::string& list, bool more = false) {
    return std::string(more ? "compopt -o nospace; " : "") + "COMPREPLY=($(IFS=' '; compgen -W '" +
           list + "' -- \"$cur\"))";
  };
  const auto fileNames = [](std::string_view pattern) {
    return "compopt -o filenames; COMPREPLY=($(compgen -f -X '!*." + std::string(pattern) +
           "' -- \"$cur\"; compgen -d -- \"$cur\"))";
  };
  const std::vector<std::pair<std::vector<std::string>, std::string>> values{
      {{"--set"}, fromWords(words(inputs, "="), true)},
      {{"--vary"}, fromWords(words(varied, "="), true)},
      {{"--model"}, fromWords(words(models))},
      {{"--minimize", "--maximize", "--by"}, fromWords(words(figures))},
      {{"--target"}, fromWords(words(figures, "="), true)},
      {{"--require"}, fromWords(words(figures, "<=") + " " + words(figures, ">="), true)},
      {{"--design"}, fileNames("@(toml|json)")},
      {{"--save-design"}, fileNames("toml")},
      {{"--json"}, fileNames("json")},
      {{"--csv", "--trajectory"}, fileNames("csv")},
      {{"--plot", "--column"}, fileNames("@(png|svg|pdf)")},
      {{"--results"}, "compopt -o filenames; COMPREPLY=($(compgen -f -- \"$cur\"))"},
      {{"--columns"}, "compopt -o filenames; COMPREPLY=($(compgen -d -- \"$cur\"))"},
  };

  std::string script =
      "# bash completion of crtbeam, made from its tables of options and of the models' inputs and\n"
      "# figures; installed into share/bash-completion/completions.\n"
      "_crtbeam() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  local IFS=$'\\n'\n"
      "  if ((COMP_CWORD == 1)); then\n"
      "    " + fromWords(words(commands) + " --help --version") + "\n"
      "    return\n"
      "  fi\n"
      "  # the option whose value is typed: the word before, or --set before several values\n"
      "  local option=$prev k\n"
      "  if [[ $cur != -* ]]; then\n"
      "    for ((k = COMP_CWORD - 1; k > 1; k--)); do\n"
      "      if [[ ${COMP_WORDS[k]} == -* ]]; then\n"
      "        [[ ${COMP_WORDS[k]} == --set ]] && option=--set\n"
      "        break\n"
      "      fi\n"
      "    done\n"
      "  fi\n"
      "  case $option in\n";
  std::set<std::string> offered;
  for (const auto& [names, action] : values) {
    std::string alternatives;
    for (const std::string& name : names) {
      alternatives += (alternatives.empty() ? "" : "|") + name;
      offered.insert(name);
    }
    script += "    " + alternatives + ") " + action + "; return ;;\n";
  }
  // the other options that take a value: nothing to offer
  std::set<std::string> valued;
  for (const CommandSpec* command : commands::kAll) {
    for (const CommandOption& option : command->options) {
      if (option.option->isFlag() || offered.contains(std::string(option.option->name))) continue;
      valued.insert(std::string(option.option->name));
      if (!option.option->shortName.empty()) valued.insert(std::string(option.option->shortName));
    }
  }
  std::string alternatives;
  for (const std::string& name : valued) alternatives += (alternatives.empty() ? "" : "|") + name;
  script += "    " + alternatives + ") return ;;\n  esac\n  local options\n  case ${COMP_WORDS[1]} in\n";
  for (const CommandSpec* command : commands::kAll) {
    std::set<std::string> names;
    for (const CommandOption& option : command->options) {
      names.insert(std::string(option.option->name));
      if (!option.option->shortName.empty()) names.insert(std::string(option.option->shortName));
    }
    script += "    " + std::string(command->name) + ") options='" + words(names) + "'";
    // the operands (merge's parts) are files
    if (!command->operands.empty()) {
      script += "\n      [[ $cur == -* ]] || { compopt -o filenames; COMPREPLY=($(compgen -f -- "
                "\"$cur\")); return; }\n     ";
    }
    script += " ;;\n";
  }
  script +=
      "    *) return ;;\n"
      "  esac\n"
      "  COMPREPLY=($(IFS=' '; compgen -W \"$options\" -- \"$cur\"))\n"
      "}\n"
      "complete -F _crtbeam crtbeam\n";
  return script;
}

bool write(const char* path, const std::string& text) {
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: make_manual MANUAL.scd COMPLETION\n", stderr);
    return 2;
  }
  if (!write(argv[1], manualPage()) || !write(argv[2], completion())) {
    std::perror("make_manual");
    return 4;
  }
  return 0;
}
