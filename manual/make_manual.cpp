// Makes the manual page crtbeam(1) (its scdoc source, which scdoc turns into the page) and the
// bash, zsh and fish completions of crtbeam from the program's own tables: the options of every
// command with their value names, help and defaults (commands/command_options.hpp), the help's
// wording (commands/command_help.hpp) and the models' inputs (with their choices and keys) and
// figures; the page's SEE ALSO names the pages of docs/ with their titles. Run at build time:
// make_manual MANUAL.scd BASH ZSH FISH DOCS-FOLDER.
#include <algorithm>
#include <cstdio>
#include <filesystem>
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
    // A dash or a hash is a mark only at the start of a line, so "--set" becomes "\--set", with
    // one backslash, while the dash in "two-cylinder" stays as it is. The other three characters
    // are escaped wherever they stand.
    if (c == '*' || c == '_' || c == '\\' || (lineStart && (c == '-' || c == '#'))) out += '\\';
    out += c;
    // The start of a line is judged by the source character just copied, so a text with several
    // paragraphs has each of its lines guarded, not just the first.
    lineStart = c == '\n';
  }
  return out;
}

// Plain text, without scdoc marks: manualPage puts it through escaped(), so a backslash or an
// underline mark written here would show on the page as itself. A blank line ("\n\n") separates
// the paragraphs.
constexpr std::string_view kDescription =
    "crtbeam designs the electron-optical column of a cathode-ray tube: a spherical Pierce "
    "electron gun, a two-cylinder electrostatic immersion lens, a magnetic focusing lens and a "
    "screen. From twelve inputs it integrates the beam envelope with space charge and thermal "
    "velocities, places the magnetic lens, finds the beam waist and reports the lens and screen "
    "positions, the smallest radius, the coil's ampere-turns and the convergence angle.\n\n"
    "Started without a command in a terminal of at least 80x25, crtbeam shows its interactive "
    "program: the input form, the file dialog, the listing of the first pass, the prompt for the "
    "lens position, the plot of the trajectory. The commands run headless, for scripts: run "
    "computes one design, sweep a grid of them (merge joins the parts of one run on several "
    "machines), optimize searches for the best, params lists the inputs, serve shows the column "
    "in the browser.\n\n"
    "For every output that a command writes whole, the name - is standard output; an output "
    "there sends the listing and the figures to stderr. Every number takes a unit of its "
    "quantity's dimension (4mm, 40kV, 0.7A/cm2); without one its SI unit holds. Every message "
    "starts with \"crtbeam:\", a design warning with \"crtbeam: warning:\"; a mistyped option, "
    "command, input or figure is answered with the nearest name.";

// Plain text like kDescription, escaped when the page is made. It is one paragraph, so a piece
// that lacks its blank at the end runs into the next word.
constexpr std::string_view kDesignFiles =
    "--save-design writes a design file and --design reads it back, or the JSON summary of a "
    "run (--json). The file is TOML: the key crtbeam names the version that wrote it, model "
    "the model (classic when left out), lens the lens position in m (0.1 when left out), and "
    "the table [inputs] the inputs by the names of --set in their units; an input left out "
    "keeps its start value. Each value is read as --set reads it (a string with its unit, \"4 "
    "mm\", too), and the file holds every input as the shortest decimal of its float, so that run "
    "--design writes the results file of the run that saved it, byte for byte. --lens and --set "
    "on the command line override the file; --model naming another model runs the design in it "
    "with the inputs both have, saying on stderr which stay at their start values and which are "
    "ignored. "
    "An unknown key, a value of the wrong type or out of range is a usage error naming the "
    "file, the line and the key.";

// The command is set in bold with its explanation indented below it. Both are escaped by
// manualPage and are therefore written here as a user would type or read them.
struct Example {
  std::string_view command;
  std::string_view what;
};
constexpr Example kExamples[] = {
    {"crtbeam run", "the start values of the input form, the lens at 0.1 m"},
    {"crtbeam run --lens 90mm --set Ua=1.2kV RkRa=2.5 --results column.res",
     "a design of its own, its results file"},
    {"crtbeam run --listing", "the listing of the first pass, as the interactive program shows it"},
    {"crtbeam run --model both", "the two models side by side, and what each means by a figure"},
    {"crtbeam run --json - | jq .results", "the summary on standard output"},
    {"crtbeam run --design column.toml --set U2=35000 --save-design next.toml",
     "a design kept in a file, changed and kept again"},
    {"crtbeam sweep --vary lens=15mm:140mm --csv lens.csv --plot lens.png",
     "the spot and the ampere-turns at every place the lens is taken"},
    {"crtbeam optimize --vary Rx=0.005:0.06 --target throw=Lscreen",
     "the beam radius that puts the waist on the screen"},
    {"crtbeam params", "the inputs with their units, start values and ranges"},
    {"crtbeam serve --open", "the design page in the browser"},
};


// The pages of the docs folder with their titles (each page's first line, "# Title"), in order
// of their names, for SEE ALSO.
std::vector<std::pair<std::string, std::string>> docsPages(const std::filesystem::path& folder) {
  // A page that cannot be opened is still listed, with an empty title. A folder that cannot be
  // opened gives an empty list through the error code, and the manual is then made without its
  // list of pages.
  std::vector<std::pair<std::string, std::string>> pages;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".md") continue;
    std::string title;
    if (std::FILE* file = std::fopen(entry.path().c_str(), "rb")) {
      // At most 255 characters of the first line are read; a longer title is cut there.
      char line[256] = {};
      if (std::fgets(line, sizeof line, file)) title = line;
      std::fclose(file);
    }
    while (!title.empty() && (title.back() == '\n' || title.back() == '\r')) title.pop_back();
    // Only the mark of a first-level heading is taken off. A first line without it is kept whole
    // as the title.
    if (title.starts_with("# ")) title.erase(0, 2);
    // The name always begins with "docs/", whatever path the folder was given by, so the page does
    // not show where the build ran.
    pages.emplace_back("docs/" + entry.path().filename().string(), title);
  }
  // A directory is read in no particular order. Sorting the pairs, by name first, gives the same
  // page from the same files on every machine.
  std::sort(pages.begin(), pages.end());
  return pages;
}

// Builds the scdoc source from top to bottom in one string. Marks that are meant as marks (the
// stars, the underlines, the hashes of headings) are written directly, and running text goes
// through escaped(). An entry of a list is a bold term, a line end and a tab before its
// explanation; the tab is what makes scdoc indent it, and the blank line after it ends the entry.
std::string manualPage(const std::filesystem::path& docs) {
  // The name with its section number in brackets is the preamble scdoc expects as the very first
  // line, so nothing may be put before it.
  std::string page = "crtbeam(1)\n\n# NAME\n\ncrtbeam - the electron-optical column of a cathode-ray "
                     "tube\n\n# SYNOPSIS\n\n*crtbeam*\n\n";
  // Each command gets a paragraph of its own. Without the blank line between them scdoc would run
  // the synopses together into one line of text.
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
      // The value's name is escaped inside the underline marks, since an underscore of its own
      // would otherwise end the underlining early. A flag takes no value and shows none.
      if (!spec.isFlag()) page += " _" + escaped(spec.valueName) + "_";
      page += "\n\t" + escaped(commands::optionHelp(option)) + "\n\n";
    }
    // The notes are expanded first and escaped last, so that marks which the expansion brings in
    // are taken literally too.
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
    // An entry of the table may come without a model; it then has no section here.
    if (!model) continue;
    page += "## The " + std::string(entry.name) + " model\n\n";
    for (const engine::InputSpec& input : model->inputs()) {
      std::string text(input.meaning);
      // The choices follow the meaning after a colon and then after commas: two choices a and b
      // read "meaning: a (...), b (...)". An input without choices goes straight on to its start
      // value.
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
      // The same test as in completionTables, so the page lists just the figures that the
      // completions offer after --minimize and its like.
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
  // The underscores at the ends of the paths are marks, while the one inside a module's file name
  // belongs to the name. Only that part goes through escaped(); left bare, it would close the
  // underline in the middle of the path.
  page +=
      "# FILES\n\n"
      "_share/crtbeam/fonts/modern.fon_ beside the program's _bin/_\n\tthe vector font of the "
      "plot\n\n"
      "_lib/crtbeam/crtbeam" + escaped("_plots.so") + "_, _lib/crtbeam/crtbeam" +
      escaped("_http.so") + "_\n\tthe picture and HTTP modules, opened when wanted\n\n"
      "# SEE ALSO\n\nThe README of crtbeam, and the pages of its docs/ folder:\n\n";
  for (const auto& [name, title] : docsPages(docs)) {
    page += "_" + escaped(name) + "_\n\t" + escaped(title) + "\n\n";
  }
  return page;
}

// ---- The completions ----------------------------------------------------------------------
//
// One set of tables, from the commands' options and the models' tables, written as the bash,
// zsh and fish completions: the commands; each command's options; the words after an option
// (the inputs, quantities and figures of the model that --model names, the classic model's when
// none does, both models' for --model both; a choice's names, an input's keys or its word for
// "left to the model" after NAME= of --set); the files an option reads or writes by their
// extensions; the options whose value is typed.

struct ModelWords {
  // The completions of one value of --model. Objects of this type are made with a positional list
  // (name, inputs, varied, figures, values), so adding or moving a field means changing those
  // lists in completionTables as well.
  std::string name;
  // The lens can be varied but is put into varied by hand, not taken from the model's inputs; an
  // input that is a choice is in inputs and not in varied.
  std::vector<std::string> inputs, varied, figures;
  std::vector<std::pair<std::string, std::vector<std::string>>> values;  // input -> its words
};

// Options that take the same kind of file, handled by one branch in each script. When folders is
// set, the extensions are not looked at.
struct FileOption {
  std::vector<std::string> names;
  std::vector<std::string> extensions;  // none: any file
  bool folders = false;                 // folders only
};

// Filled once by completionTables and then only read by the three writers, so a command, option or
// input added to the program's tables reaches all three shells together.
struct CompletionTables {
  std::vector<std::string> commands;
  std::vector<std::pair<std::string, std::vector<std::string>>> commandOptions;  // with short names
  std::vector<std::string> operandCommands;  // whose operands are files (merge)
  std::vector<std::string> modelNames;       // with both
  std::vector<ModelWords> models;            // each model, then both
  std::vector<FileOption> files;
  std::vector<std::string> typed;            // options whose value is typed: nothing offered
};

// Keeps the order of first appearance, so the words of "both" follow the first model's order, with
// the further ones of the next model behind them.
void addUnique(std::vector<std::string>& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

CompletionTables completionTables() {
  CompletionTables tables;
  for (const CommandSpec* command : commands::kAll) {
    tables.commands.emplace_back(command->name);
    std::vector<std::string> names;
    for (const CommandOption& option : command->options) {
      // Long and short names go into one list, because this list is what a shell offers when no
      // option is waiting for its value.
      names.emplace_back(option.option->name);
      if (!option.option->shortName.empty()) names.emplace_back(option.option->shortName);
    }
    std::sort(names.begin(), names.end());
    tables.commandOptions.emplace_back(std::string(command->name), names);
    if (!command->operands.empty()) tables.operandCommands.emplace_back(command->name);
  }
  // The union over the models, gathered while the loop goes through them. It starts with the lens
  // in varied, as each model's own words do.
  ModelWords both{"both", {}, {"lens"}, {}, {}};
  for (const engine::ModelEntry& entry : engine::modelEntries()) {
    // The name is added before the test for a model, so an entry without one is still offered
    // after --model, though it has no words of its own.
    tables.modelNames.emplace_back(entry.name);
    const engine::Model* model = entry.model();
    if (!model) continue;
    ModelWords words{std::string(entry.name), {}, {"lens"}, {}, {}};
    for (const engine::InputSpec& input : model->inputs()) {
      const std::string name(input.name);
      words.inputs.push_back(name);
      // A choice has names instead of a range, so it can be set but is not offered for --vary.
      if (!input.isChoice()) words.varied.push_back(name);
      // The words after NAME= come from three sources in this order: the names of the choices, the
      // keys written in the input's own precision, and the word for "left to the model". An input
      // with none of them is left out, and the scripts then have no branch for it and offer
      // nothing.
      std::vector<std::string> values;
      for (const engine::Choice& choice : input.choices) values.emplace_back(choice.name);
      for (const double key : input.keys) values.push_back(engine::numberText(input.precision, key));
      if (input.hasAutomatic()) values.emplace_back(input.automaticWord);
      if (!values.empty()) words.values.emplace_back(name, values);
    }
    for (const engine::FigureSpec& figure : model->figures()) {
      if (figure.kind == engine::FigureKind::Number) words.figures.emplace_back(figure.name);
    }
    for (const std::string& name : words.inputs) addUnique(both.inputs, name);
    for (const std::string& name : words.varied) addUnique(both.varied, name);
    for (const std::string& name : words.figures) addUnique(both.figures, name);
    // an input of both models takes the words of the first that has them (RkRa: the classic
    // model's keys, which both then take)
    for (const auto& value : words.values) {
      const bool known = std::any_of(both.values.begin(), both.values.end(),
                                     [&](const auto& v) { return v.first == value.first; });
      if (!known) both.values.push_back(value);
    }
    // The words are moved away here, so this has to stay behind the loops above that copy them
    // into both.
    tables.models.push_back(std::move(words));
  }
  tables.models.push_back(std::move(both));
  tables.modelNames.emplace_back("both");
  std::sort(tables.modelNames.begin(), tables.modelNames.end());
  // This table is kept by hand. An option with a value that is missing here and from offered below
  // is treated as one whose value is typed, and no files are offered for it.
  tables.files = {
      {{"--design"}, {"toml", "json"}},
      {{"--save-design"}, {"toml"}},
      {{"--json"}, {"json"}},
      {{"--csv", "--trajectory"}, {"csv"}},
      {{"--plot", "--column"}, {"png", "svg", "pdf"}},
      {{"--results"}, {}},
      {{"--columns"}, {}, true},
  };
  // The options with a branch written by hand in each of the scripts; the file options join them
  // in the next line. Whatever else takes a value counts as typed. A name put here without a
  // branch in the scripts would fall through in bash and zsh to the list of the command's options,
  // and in fish would be taken for an option without a value.
  std::set<std::string> offered = {"--set",    "--vary", "--model",  "--minimize",
                                   "--maximize", "--by", "--target", "--require"};
  for (const FileOption& option : tables.files) offered.insert(option.names.begin(), option.names.end());
  // A set, because one option may belong to several commands and its name must come only once; it
  // also puts the names in order.
  std::set<std::string> typed;
  for (const CommandSpec* command : commands::kAll) {
    for (const CommandOption& option : command->options) {
      if (option.option->isFlag() || offered.contains(std::string(option.option->name))) continue;
      typed.insert(std::string(option.option->name));
      if (!option.option->shortName.empty()) typed.insert(std::string(option.option->shortName));
    }
  }
  tables.typed.assign(typed.begin(), typed.end());
  return tables;
}

// Used with a blank for lists of words and with "|" for shell patterns: png, svg and pdf joined by
// "|" give "png|svg|pdf". An empty list gives an empty string.
std::string joined(const std::vector<std::string>& names, std::string_view separator = " ",
                   std::string_view after = {}) {
  std::string out;
  for (const std::string& name : names) {
    out += (out.empty() ? "" : std::string(separator)) + name + std::string(after);
  }
  return out;
}

// The cases of a shell's function of a model's words, KIND:MODEL each (inputs, varied, figures,
// value-INPUT), made by item(pattern, words) in the shell's own syntax.
template <class Item>
std::string modelCases(const CompletionTables& tables, const Item& item) {
  std::string cases;
  // The patterns must match the word that each script tests, the kind and the model with a colon
  // between them: a model named classic gives "inputs:classic", and the words of its input RkRa
  // stand under "value-RkRa:classic". No branch is written for other combinations, so asking for
  // one yields no words.
  for (const ModelWords& model : tables.models) {
    cases += item("inputs:" + model.name, joined(model.inputs));
    cases += item("varied:" + model.name, joined(model.varied));
    cases += item("figures:" + model.name, joined(model.figures));
    for (const auto& [input, values] : model.values) {
      cases += item("value-" + input + ":" + model.name, joined(values));
    }
  }
  return cases;
}

// ---- bash

std::string bashCompletion(const CompletionTables& tables) {
  // The list stands in double quotes, so it may be fixed words or a command that bash runs when
  // Tab is pressed. The script sets IFS to a line end, so that the results of compgen are split by
  // lines; inside the substitution IFS is a blank again, because compgen -W splits its list by it.
  // With more set, bash adds no blank after the word and the user can type on behind "NAME=".
  const auto fromWords = [](const std::string& list, bool more = false) {
    return std::string(more ? "compopt -o nospace; " : "") + "COMPREPLY=($(IFS=' '; compgen -W \"" +
           list + "\" -- \"$cur\"))";
  };
  // In the loop of _crtbeam_words k stops two words before the cursor, so that the word after
  // --model is a finished one: with the cursor at word 5, k is 2 and 3 and the values looked at
  // are words 3 and 4. A model still being typed is not used, and the last --model on the line
  // wins.
  std::string script =
      "# bash completion of crtbeam, made from its tables of options and of the models' inputs and\n"
      "# figures; installed into share/bash-completion/completions.\n\n"
      "# The words of a model (inputs, varied, figures): the model that --model names on the line,\n"
      "# the classic one when none does.\n"
      "_crtbeam_words() {\n"
      "  local model=" + std::string(engine::defaultModel().name()) + " k\n"
      "  for ((k = 2; k < COMP_CWORD - 1; k++)); do\n"
      "    [[ ${COMP_WORDS[k]} == --model ]] && model=${COMP_WORDS[k + 1]}\n"
      "  done\n"
      "  case $1:$model in\n";
  // The words stand between single quotes in the script; a name with a single quote in it would
  // end the string and break the whole file.
  script += modelCases(tables, [](const std::string& pattern, const std::string& words) {
    return "    " + pattern + ") echo '" + words + "' ;;\n";
  });
  // bash splits "--set Ua=1" into --set, Ua, = and 1. At the 1 the word before is "=", so name is
  // Ua, and the search backwards finds --set and offers the words of Ua. After a NAME= of any
  // other option nothing is offered. When no name is found, only --set reaches over several
  // values: in "--set Ua=1 R" the R is still completed as an input. The sed commands turn "Ua U2"
  // into "Ua= U2=".
  script +=
      "  esac\n"
      "}\n\n"
      "_crtbeam() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  local IFS=$'\\n'\n"
      "  if ((COMP_CWORD == 1)); then\n"
      "    " + fromWords(joined(tables.commands) + " --help --version") + "\n"
      "    return\n"
      "  fi\n"
      "  # the option whose value is typed: the word before, or --set before several values; after\n"
      "  # NAME= (which bash splits at the =) the name\n"
      "  local option=$prev k name=\n"
      "  if [[ $cur == = ]]; then name=$prev cur=; elif [[ $prev == = ]]; then name=${COMP_WORDS[COMP_CWORD-2]}; fi\n"
      "  if [[ $cur != -* ]]; then\n"
      "    for ((k = COMP_CWORD - 1; k > 1; k--)); do\n"
      "      if [[ ${COMP_WORDS[k]} == -* ]]; then\n"
      "        [[ ${COMP_WORDS[k]} == --set || -n $name ]] && option=${COMP_WORDS[k]}\n"
      "        break\n"
      "      fi\n"
      "    done\n"
      "  fi\n"
      "  if [[ -n $name ]]; then\n"
      "    [[ $option == --set ]] && " + fromWords("$(_crtbeam_words value-$name)") + "\n"
      "    return\n"
      "  fi\n"
      "  case $option in\n"
      "    --set) " + fromWords("$(_crtbeam_words inputs | sed 's/[^ ]*/&=/g')", true) + "; return ;;\n"
      "    --vary) " + fromWords("$(_crtbeam_words varied | sed 's/[^ ]*/&=/g')", true) + "; return ;;\n"
      "    --model) " + fromWords(joined(tables.modelNames)) + "; return ;;\n"
      "    --minimize|--maximize|--by) " + fromWords("$(_crtbeam_words figures)") + "; return ;;\n"
      "    --target) " + fromWords("$(_crtbeam_words figures | sed 's/[^ ]*/&=/g')", true) + "; return ;;\n"
      "    --require) " + fromWords("$(_crtbeam_words figures | sed 's/[^ ]*/&<= &>=/g')", true) + "; return ;;\n";
  for (const FileOption& option : tables.files) {
    std::string action;
    if (option.folders) {
      action = "compopt -o filenames; COMPREPLY=($(compgen -d -- \"$cur\"))";
    } else if (option.extensions.empty()) {
      action = "compopt -o filenames; COMPREPLY=($(compgen -f -- \"$cur\"))";
    } else {
      // compgen -X drops the names that match its pattern, and the "!" turns this round, so that
      // just the wanted extensions stay. One extension gives "*.toml", several give
      // "*.@(png|svg|pdf)". The folders are asked for separately, because the filter would drop
      // them and files further down could not be reached.
      const std::string pattern = option.extensions.size() == 1
                                      ? option.extensions.front()
                                      : "@(" + joined(option.extensions, "|") + ")";
      action = "compopt -o filenames; COMPREPLY=($(compgen -f -X '!*." + pattern +
               "' -- \"$cur\"; compgen -d -- \"$cur\"))";
    }
    // Options of one kind share a branch, such as "--csv|--trajectory)". Each branch returns, so
    // the command's options are not offered in place of a file.
    script += "    " + joined(option.names, "|") + ") " + action + "; return ;;\n";
  }
  // For a typed value the function returns with nothing to offer. This must come before the second
  // case, which looks at the command and would offer option names where a value belongs.
  script += "    " + joined(tables.typed, "|") + ") return ;;\n  esac\n  local options\n"
            "  case ${COMP_WORDS[1]} in\n";
  for (const auto& [command, names] : tables.commandOptions) {
    script += "    " + command + ") options='" + joined(names) + "'";
    // the operands (merge's parts) are files
    if (std::find(tables.operandCommands.begin(), tables.operandCommands.end(), command) !=
        tables.operandCommands.end()) {
      // A word that begins with a dash still gets the options; any other word gets files and
      // leaves the function. The braces matter here: in round brackets the return would end only a
      // subshell, and the options would replace the files.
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

// ---- zsh

std::string zshCompletion(const CompletionTables& tables) {
  // zsh counts words from 1, so the command is word 2 where bash has it at 1. _crtbeam_words
  // leaves its answer in the array reply, which _crtbeam declares as local: a function called from
  // there writes to the caller's array, and nothing is left behind in the user's shell.
  std::string script =
      "#compdef crtbeam\n"
      "# zsh completion of crtbeam, made from its tables of options and of the models' inputs and\n"
      "# figures; installed into share/zsh/site-functions.\n\n"
      "# The words of a model (inputs, varied, figures) into reply: the model that --model names\n"
      "# on the line, the classic one when none does.\n"
      "_crtbeam_words() {\n"
      "  local model=" + std::string(engine::defaultModel().name()) + " k\n"
      "  for ((k = 2; k < CURRENT - 1; k++)); do\n"
      "    [[ $words[k] == --model ]] && model=$words[k+1]\n"
      "  done\n"
      "  reply=()\n"
      "  case $1:$model in\n";
  // The words are written as an unquoted array, so each must be a single plain shell word; one
  // with a blank would become two.
  script += modelCases(tables, [](const std::string& pattern, const std::string& words) {
    return "    " + pattern + ") reply=(" + words + ") ;;\n";
  });
  // Unlike bash, zsh leaves "Ua=1" as one word. The name is cut off in front of the "=", and
  // compset then moves the part up to the "=" out of the way, so that the values are compared only
  // with what follows it. With -S = the equals sign is put behind the chosen name instead of a
  // blank. For --require, ${^reply}'<=' adds the sign to every element: a and b become a<= and
  // b<=.
  script +=
      "  esac\n"
      "}\n\n"
      "_crtbeam() {\n"
      "  local cur=$words[CURRENT] prev=$words[CURRENT-1] option k\n"
      "  local -a reply options\n"
      "  if ((CURRENT == 2)); then\n"
      "    compadd -- " + joined(tables.commands) + " --help --version\n"
      "    return\n"
      "  fi\n"
      "  # the option whose value is typed: the word before, or --set before several values\n"
      "  option=$prev\n"
      "  if [[ $cur != -* ]]; then\n"
      "    for ((k = CURRENT - 1; k > 2; k--)); do\n"
      "      if [[ $words[k] == -* ]]; then\n"
      "        [[ $words[k] == --set ]] && option=--set\n"
      "        break\n"
      "      fi\n"
      "    done\n"
      "  fi\n"
      "  case $option in\n"
      "    --set)\n"
      "      if [[ $cur == *=* ]]; then\n"
      "        _crtbeam_words value-${cur%%=*}\n"
      "        compset -P '*='\n"
      "        compadd -- $reply\n"
      "      else\n"
      "        _crtbeam_words inputs\n"
      "        compadd -S = -- $reply\n"
      "      fi\n"
      "      return ;;\n"
      "    --vary) _crtbeam_words varied; compadd -S = -- $reply; return ;;\n"
      "    --model) compadd -- " + joined(tables.modelNames) + "; return ;;\n"
      "    --minimize|--maximize|--by) _crtbeam_words figures; compadd -- $reply; return ;;\n"
      "    --target) _crtbeam_words figures; compadd -S = -- $reply; return ;;\n"
      "    --require) _crtbeam_words figures; compadd -S '' -- ${^reply}'<=' ${^reply}'>='; return ;;\n";
  for (const FileOption& option : tables.files) {
    std::string action;
    if (option.folders) {
      action = "_files -/";
    } else if (option.extensions.empty()) {
      action = "_files";
    } else {
      // One pattern serves one extension as well as several: "*.(toml)" or "*.(png|svg|pdf)".
      action = "_files -g '*.(" + joined(option.extensions, "|") + ")'";
    }
    script += "    " + joined(option.names, "|") + ") " + action + "; return ;;\n";
  }
  script += "    " + joined(tables.typed, "|") + ") return ;;\n  esac\n"
            "  case $words[2] in\n";
  for (const auto& [command, names] : tables.commandOptions) {
    script += "    " + command + ") options=(" + joined(names) + ")";
    if (std::find(tables.operandCommands.begin(), tables.operandCommands.end(), command) !=
        tables.operandCommands.end()) {
      // As in the bash script, the operands are files and the return keeps the options from being
      // added to them.
      script += "; [[ $cur == -* ]] || { _files; return }";
    }
    script += " ;;\n";
  }
  // zsh loads a completion file on first use and runs it as the body of the function. The file
  // therefore has to call _crtbeam itself after defining it, or the first Tab would offer nothing.
  script +=
      "    *) return ;;\n"
      "  esac\n"
      "  compadd -- $options\n"
      "}\n\n"
      "_crtbeam \"$@\"\n";
  return script;
}

// ---- fish

std::string fishCompletion(const CompletionTables& tables) {
  // commandline -opc gives the finished words before the cursor, without the one being typed, and
  // fish counts from 1. The loop ends one word before the last, so that there is always a word
  // after --model to read.
  std::string script =
      "# fish completion of crtbeam, made from its tables of options and of the models' inputs and\n"
      "# figures; installed into share/fish/vendor_completions.d.\n\n"
      "# The words of a model (inputs, varied, figures): the model that --model names on the line,\n"
      "# the classic one when none does.\n"
      "function __crtbeam_words\n"
      "    set -l line (commandline -opc)\n"
      "    set -l model " + std::string(engine::defaultModel().name()) + "\n"
      "    for k in (seq 2 (math (count $line) - 1))\n"
      "        test \"$line[$k]\" = --model; and set model $line[(math $k + 1)]\n"
      "    end\n"
      "    switch $argv[1]:$model\n";
  // fish splits the output of a command by lines and not by blanks, so printf writes each word on
  // a line of its own.
  script += modelCases(tables, [](const std::string& pattern, const std::string& words) {
    return "        case " + pattern + "\n            printf '%s\\n' " + words + "\n";
  });
  // fish compares an offer with the whole word typed, so __crtbeam_settings repeats the name: for
  // "Ua=" each value comes as "Ua=value". __crtbeam_files offers folders with a slash, so that
  // completion can go on inside them. __crtbeam_after_set goes back to the nearest word with a
  // dash and answers with the result of the test for --set; it stops at word 3, since 1 and 2 are
  // the program and its command. The first complete line turns file names off for the whole
  // program, and options that want them turn them on again.
  script +=
      "    end\n"
      "end\n\n"
      "# What --set takes at the word typed: NAME=, or the words of NAME after NAME=.\n"
      "function __crtbeam_settings\n"
      "    set -l typed (commandline -ct)\n"
      "    if string match -q '*=*' -- $typed\n"
      "        set -l name (string split -m 1 = -- $typed)[1]\n"
      "        for value in (__crtbeam_words value-$name)\n"
      "            echo $name=$value\n"
      "        end\n"
      "    else\n"
      "        __crtbeam_words inputs | string replace -r '$' =\n"
      "    end\n"
      "end\n\n"
      "# The files with one of the extensions and the folders, at the word typed.\n"
      "function __crtbeam_files\n"
      "    set -l typed (commandline -ct)\n"
      "    for path in $typed*\n"
      "        if test -d $path\n"
      "            echo $path/\n"
      "        else if contains -- (string match -r '[^.]*$' -- $path) $argv\n"
      "            echo $path\n"
      "        end\n"
      "    end\n"
      "end\n\n"
      "# Whether the word typed is one of several values after one --set.\n"
      "function __crtbeam_after_set\n"
      "    set -l line (commandline -opc)\n"
      "    for k in (seq (count $line) -1 3)\n"
      "        if string match -q -- '-*' $line[$k]\n"
      "            test $line[$k] = --set\n"
      "            return\n"
      "        end\n"
      "    end\n"
      "    return 1\n"
      "end\n\n"
      "complete -c crtbeam -f\n"
      "complete -c crtbeam -n __fish_use_subcommand -a '" + joined(tables.commands) + "'\n"
      "complete -c crtbeam -n __fish_use_subcommand -l help\n"
      "complete -c crtbeam -n __fish_use_subcommand -l version\n"
      "complete -c crtbeam -n '__crtbeam_after_set; and not string match -q -- \"-*\" (commandline -ct)' "
      "-a '(__crtbeam_settings)'\n";
  // each command's options, with what their values are completed with
  // -x: a value of these words only, no file names
  const auto valueOf = [&](const std::string& name) -> std::string {
    // This text ends up between the single quotes of -a, so it uses double quotes itself. Inside
    // those fish would read a bare $ as a variable, which is why the pattern for the end of the
    // word is written with a backslash.
    const auto appended = [](std::string_view kind, std::string_view suffix) {
      return "(__crtbeam_words " + std::string(kind) + " | string replace -r \"\\$\" \"" +
             std::string(suffix) + "\")";
    };
    if (name == "--set") return "-x -a '(__crtbeam_settings)'";
    if (name == "--vary") return "-x -a '" + appended("varied", "=") + "'";
    if (name == "--model") return "-x -a '" + joined(tables.modelNames) + "'";
    if (name == "--minimize" || name == "--maximize" || name == "--by") {
      return "-x -a '(__crtbeam_words figures)'";
    }
    if (name == "--target") return "-x -a '" + appended("figures", "=") + "'";
    if (name == "--require") {
      return "-x -a '" + appended("figures", "<=") + " " + appended("figures", ">=") + "'";
    }
    for (const FileOption& option : tables.files) {
      if (std::find(option.names.begin(), option.names.end(), name) == option.names.end()) continue;
      if (option.folders) return "-x -a '(__crtbeam_files)'";
      // Any file will do here: -r demands a value and -F brings back the file names that are
      // turned off for the program.
      if (option.extensions.empty()) return "-r -F";
      return "-x -a '(__crtbeam_files " + joined(option.extensions) + ")'";
    }
    // A bare -x makes fish expect a value and offer nothing for it. What is left after this test
    // is a flag, which gets no mark, so the next word is completed as usual.
    if (std::find(tables.typed.begin(), tables.typed.end(), name) != tables.typed.end()) return "-x";
    return "";
  };
  // the first clause of an option's help, as fish shows it beside the option
  const auto shortHelp = [](const commands::OptionSpec& spec) {
    std::string help = commands::expandHelpText(spec.help);
    // The marks are tried in this order, each only while the text is still longer than 50
    // characters. A help of 80 characters with "; " at 60 and " (" at 30 is cut to 60 and then to
    // 30; with "; " at 45 it is cut once and stays at 45. A long help without any of the marks is
    // kept whole.
    for (const std::string_view end : {"; ", " (", ": ", ", "}) {
      if (help.size() > 50 && help.find(end) != std::string::npos) help.resize(help.find(end));
    }
    // The help is written between single quotes in the script, so an apostrophe in it would end
    // the description early.
    for (char& c : help) {
      if (c == '\'') c = '`';
    }
    return help;
  };
  for (const CommandSpec* command : commands::kAll) {
    // fish has no function that looks at the command as the other two scripts do. Each option gets
    // a line for each command that has it, with this condition to keep it to that command.
    const std::string when = "-n '__fish_seen_subcommand_from " + std::string(command->name) + "'";
    for (const CommandOption& option : command->options) {
      const commands::OptionSpec& spec = *option.option;
      // fish wants the names without their dashes: "--set" becomes "set" and a short name keeps
      // its letter alone. This relies on every long name in the tables beginning with two dashes.
      std::string line = "complete -c crtbeam " + when + " -l " + std::string(spec.name.substr(2));
      if (!spec.shortName.empty()) line += " -s " + std::string(spec.shortName.substr(1));
      const std::string value = valueOf(std::string(spec.name));
      if (!value.empty()) line += " " + value;
      line += " -d '" + shortHelp(spec) + "'\n";
      script += line;
    }
    // Lifts the ban on file names for a command whose operands are files.
    if (!command->operands.empty()) script += "complete -c crtbeam " + when + " -F\n";
  }
  return script;
}

bool write(const char* path, const std::string& text) {
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  // The write is buffered, so a full disk may show only when the file is closed; both results
  // count. fclose stands first in the return below, which closes the file even after a short
  // write.
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: make_manual MANUAL.scd BASH-COMPLETION ZSH-COMPLETION FISH-COMPLETION DOCS\n",
               stderr);
    return 2;
  }
  const CompletionTables tables = completionTables();
  // The files are written in this order and the first failure ends the chain: those after it are
  // not written, and those before it stay. The reason is taken from errno by perror, so nothing
  // that could change it may come in between. A failure to write gives status 4, a wrong number of
  // arguments 2.
  if (!write(argv[1], manualPage(argv[5])) || !write(argv[2], bashCompletion(tables)) ||
      !write(argv[3], zshCompletion(tables)) || !write(argv[4], fishCompletion(tables))) {
    std::perror("make_manual");
    return 4;
  }
  return 0;
}
