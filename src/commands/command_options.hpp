// The options of every command, declared once: each with its name, short form, value name and
// help, and each command's table of the options it takes with what the option does there and
// its default. The commands read their command lines from these tables
// (commands/command_line_parser.hpp), `--help` prints them (commands/command_help.hpp), and the
// man page and the bash completion are made from them, so that an option means the same and
// reads the same everywhere. In a help text, {inputs} stands for the names of the classic
// model's inputs and {figures} for those of its figures.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "service/output_checks.hpp"

namespace crtbeam::commands {

// One option as all commands share it. The texts are views of string literals, so the constants
// below cost no allocation and stay valid for the whole run. What differs between commands belongs
// in CommandOption instead.
struct OptionSpec {
  std::string_view name;       // "--set"
  std::string_view shortName;  // "-j"; empty when it has none
  std::string_view valueName;  // "NAME=VALUE"; empty for a flag
  std::string_view help;       // what it is, in every command that has it
  // Passed to CLI11 as take_all(), which keeps the values of all occurrences. Without it a second
  // occurrence is refused and reported as given twice.
  bool repeatable = false;     // may be given more than once
  // Independent of repeatable: --vary has only the first set, so "--vary A=1:2 B=3:4" leaves the
  // second word over as unexpected, while --set has both and takes "A=1 B=2".
  bool severalValues = false;  // takes several values after one name (--set A=1 B=2)
  // The value name alone decides this, so an option that takes a value needs a non-empty one, even
  // if its help already describes the value.
  bool isFlag() const { return valueName.empty(); }
};

namespace options {

// Listed in each command's table for the help's sake. The parser does not read it from there:
// CommandLine's constructor sets "-h,--help" itself, so a change of either name has to be made in
// both places.
inline constexpr OptionSpec kHelp{"--help", "-h", "", "Show this help and exit"};
inline constexpr OptionSpec kModel{"--model", "", "NAME",
                                   "The model of the column: classic or physical"};
inline constexpr OptionSpec kDesign{
    "--design", "", "FILE",
    "Read the design (the model, the lens position and the inputs) from FILE: a design file "
    "(.toml) that --save-design or the design page wrote, or the JSON summary of a run (.json); "
    "--lens and --set override it"};
// The one option with both flags set. In "--set S=4mm U2=40kV --lens 100mm" the first two words
// after --set are its values, and --lens ends the list. The {inputs} placeholder spares this text
// an edit when the model's inputs change.
inline constexpr OptionSpec kSet{"--set", "", "NAME=VALUE...",
                                 "Inputs of the model ({inputs}), one or more NAME=VALUE after one "
                                 "--set, and --set repeatable; the others keep their start values "
                                 "(crtbeam params lists them). VALUE is in the input's SI unit, or "
                                 "carries a unit of its dimension: S=4mm, U2=40kV, j=0.7A/cm2",
                                 true, true};
inline constexpr OptionSpec kLens{"--lens", "", "Z",
                                  "Position of the magnetic lens, m or with a unit of length "
                                  "(100mm) (the last stored point of the first pass within 0.9 % "
                                  "of its own Z takes it)"};
// The forms of the value differ between sweep and optimize, so only the common part is told here;
// each table's detail gives the forms that command reads.
inline constexpr OptionSpec kVary{"--vary", "", "NAME=FROM:TO[:COUNT]",
                                  "A quantity to vary, lens or an input of --set, from FROM to TO",
                                  true};
inline constexpr OptionSpec kResults{"--results", "", "FILE",
                                     "The results file, code page 866 with CR LF line ends, "
                                     "created or truncated when the calculation starts (- for "
                                     "standard output)"};
// Kept general because each command writes something else as JSON; the detail in its table says
// what.
inline constexpr OptionSpec kJson{"--json", "", "FILE", "Write JSON to FILE (- for standard output)"};
inline constexpr OptionSpec kCsv{"--csv", "", "FILE",
                                 "Write the records as CSV to FILE, a row per point with the units "
                                 "in the header (- for standard output)"};
inline constexpr OptionSpec kTrajectory{
    "--trajectory", "", "FILE",
    "Write every stored row of both passes as CSV to FILE (.csv; - for standard output)"};
// A flag, since its value name is empty: it names no file of its own but adds rows to the one
// --json names. For that reason its row in the run table carries no output kind.
inline constexpr OptionSpec kTrajectoryJson{
    "--trajectory-json", "", "",
    "Put the same rows in the JSON summary of --json, as its member \"trajectory\""};
inline constexpr OptionSpec kRayTable{
    "--ray-table", "", "FILE",
    "Write each traced ray's start and end as CSV to FILE (.csv; - for standard output)"};
// No format is named here because it depends on the command: run draws a PNG only, sweep a PNG,
// SVG or PDF. The output kinds in their tables, Png and Picture, differ in the same way.
inline constexpr OptionSpec kPlot{"--plot", "", "FILE", "Draw a picture to FILE"};
inline constexpr OptionSpec kColumn{
    "--column", "", "FILE",
    "Draw the column (beam, electrodes, lenses, screen, U(Z); B(Z) and the spot budget for the "
    "physical model) to FILE: PNG, SVG or PDF by its extension (.png, .svg, .pdf; - for a PNG on "
    "standard output)"};
// The range is help text only. Like the other values, the size reaches the command as a string, so
// changing the numbers here changes no check.
inline constexpr OptionSpec kSize{"--size", "", "WxH",
                                  "With --column: the size of the column picture, each side 100 "
                                  "to 10000, pixels of a PNG or points of an SVG or PDF page"};
inline constexpr OptionSpec kSaveDesign{
    "--save-design", "", "FILE",
    "Write the design to FILE (.toml; - for standard output) with the model, the lens position, "
    "every input and crtbeam's version, as --design reads it"};
// The number is the point's place in the whole grid, so a grid of 1000 points ends with
// column-0999.png, and a selection by --columns-best leaves gaps in the numbering.
inline constexpr OptionSpec kColumns{
    "--columns", "", "FOLDER",
    "Draw the column of points into FOLDER as column-NNNN.png, NNNN the point's place in the "
    "grid from 0: every completed point (grids of up to 1000 points), or the best ones"};
inline constexpr OptionSpec kColumnsBest{"--columns-best", "", "N",
                                         "With --columns: only the N best points by --by, at "
                                         "most 1000"};
inline constexpr OptionSpec kBy{"--by", "", "FIGURE",
                                "With --columns-best: the figure whose smallest values are the best "
                                "({figures})"};
// Neither this nor --maximize is marked required in optimize's table, so the parser accepts a line
// with none or both of them; which combinations make sense is not expressed here.
inline constexpr OptionSpec kMinimize{"--minimize", "", "FIGURE",
                                      "The figure to make smallest: {figures}"};
inline constexpr OptionSpec kMaximize{"--maximize", "", "FIGURE", "The figure to make largest"};
// Repeatable but with one value each time: a second target needs its own --target.
inline constexpr OptionSpec kTarget{"--target", "", "FIGURE=VALUE",
                                    "A figure to meet within the tolerance, VALUE a number or an "
                                    "input (--target throw=Lscreen)",
                                    true};
inline constexpr OptionSpec kTolerance{"--tolerance", "", "T",
                                       "With --target: the relative tolerance of the targets"};
// By the rule in this text and the defaults of optimize, 1E-3 and 0, a target of 0.1 may be missed
// by 1E-4. A target of 0 gets a relative margin of 0, which is why it needs an absolute one.
inline constexpr OptionSpec kToleranceAbs{
    "--tolerance-abs", "", "A",
    "With --target: the absolute tolerance of the targets, in each figure's unit (a target of 0 "
    "needs it); a target is met within the larger of the two"};
// Unquoted, the shell takes < and > as redirections: FIGURE>=VALUE would pass only FIGURE and send
// the output to a file named "=VALUE".
inline constexpr OptionSpec kRequire{"--require", "", "FIGURE<=VALUE",
                                     "A bound on a figure, FIGURE<=VALUE or FIGURE>=VALUE (quote it "
                                     "for the shell)",
                                     true};
// The count is per parameter, so the work grows as a power: 5 points for each of three parameters
// make 125 grid points.
inline constexpr OptionSpec kGrid{"--grid", "", "N",
                                  "Points per varied parameter on the coarse grid, at least 2"};
// K counts from 1 but CRTBEAM_SHARD_INDEX from 0: with auto/8 an index of 0 means part 1/8 and 7
// means part 8/8.
inline constexpr OptionSpec kShard{
    "--shard", "", "K/N",
    "Compute only part K of N of the grid (K from 1), or auto/N with K from an array job: "
    "SLURM_ARRAY_TASK_ID, or CRTBEAM_SHARD_INDEX counted from 0 as HTCondor's $(Process); the "
    "part's --json begins with a line that names the part, its --csv FILE (a plain CSV) has that "
    "line beside it in FILE.part.json, and crtbeam merge joins them"};
// The upper limit is spelled out here and held as kMaxJobs at the end of this header; the two have
// to change together.
inline constexpr OptionSpec kJobs{"--jobs", "-j", "N", "Threads to compute on, 1 to 1024"};
inline constexpr OptionSpec kListing{"--listing", "", "",
                                     "Print the classic model's listing of the first pass before the "
                                     "figures, as the interactive program's screen shows it"};
inline constexpr OptionSpec kSi{"--si", "", "",
                                "Write the numbers in SI units (m, V, A, rad), each as the shortest "
                                "text that reads back as the same number, for scripts"};
// The shared text stays vague on purpose of use: what falls silent differs by command and stands
// in the detail of each table.
inline constexpr OptionSpec kQuiet{"--quiet", "-q", "", "Say less"};
inline constexpr OptionSpec kVerbose{"--verbose", "-v", "", "Say on stderr what was done"};
inline constexpr OptionSpec kPort{"--port", "", "N", "The port to listen on, 0 for a free one"};
inline constexpr OptionSpec kBind{"--bind", "", "ADDR",
                                  "The address to listen on; 0.0.0.0 or :: open the server to "
                                  "every machine that can reach this one"};
inline constexpr OptionSpec kOpen{"--open", "", "", "Open the page in the desktop's browser"};
inline constexpr OptionSpec kConnectionsPerPeer{
    "--max-connections-per-peer", "", "N",
    "Connections one address may hold open at once; more are closed as they come"};

}  // namespace options

// An option as one command takes it.
struct CommandOption {
  // Points to a constant of the options namespace. The parser and the messages dereference it
  // without a test, so a row must not leave it null.
  const OptionSpec* option;
  std::string_view detail;       // what it does in this command, after the shared help
  // Only words for the help: the parser sets no value from it, so the command's own default has to
  // agree. It may also be a phrase, such as "- when no other output is named".
  std::string_view defaultText;  // the default as the help says it; empty when it has none
  // Enforced by CLI11 while parsing. Only --vary sets it, in sweep and in optimize.
  bool required = false;
  // For an option that names an output, what the command writes there (commands/
  // command_outputs.hpp checks the names by it).
  std::optional<service::OutputKind> output = std::nullopt;
};

// The entry of each command: argv[0] is the command's name; it reads the rest and gives the
// exit status.
int runCommand(int argc, char** argv);
// The entries are declared ahead of the specs because each spec below holds the address of its
// entry as a constant.
int sweepCommand(int argc, char** argv);
int mergeCommand(int argc, char** argv);
int optimizeCommand(int argc, char** argv);
int paramsCommand(int argc, char** argv);
int serveCommand(int argc, char** argv);

// Ties a command's table, help texts and entry together. A new command needs an entry declaration,
// a table, a spec and a place in kAll; without the last, code that goes through kAll, such as the
// search for other commands with an option, does not see it.
struct CommandSpec {
  std::string_view name;     // "run"
  std::string_view summary;  // what it does, one line
  // A view of the table, not a copy: the table must have static storage, as the arrays below do.
  std::span<const CommandOption> options;
  std::string_view notes;     // paragraphs after the options (may be empty)
  std::string_view statuses;  // its exit statuses, one sentence
  // Left empty by commands without operands. For merge it is both the text of the help and,
  // lowercased and without its dots, the name given to CLI11.
  std::string_view operands;  // what follows the options ("PARTS..."), if anything
  int (*entry)(int argc, char** argv);

  // Gives null when the command does not take the option. Callers rely on that: the parser turns
  // it into a logic_error, the messages into a bare name or a search through other commands.
  const CommandOption* find(std::string_view optionName) const;
};

// The fields of a row go by position: option, detail, default, required, output. A row that names
// an output therefore has to spell out the false before its kind, and an empty default text before
// that.
inline constexpr CommandOption kRunOptions[] = {
    {&options::kModel, "run also takes both, the two models side by side", "classic"},
    {&options::kDesign, "", ""},
    {&options::kLens, "", "0.1, as in every command"},
    {&options::kSet, "", ""},
    {&options::kResults, "written only when asked for; of another model than the classic, a "
                         "plain-text report (UTF-8)",
     "", false, service::OutputKind::Results},
    {&options::kJson, "the summary of the calculation, written whatever its end; with - the "
                      "figures (and the listing) go to stderr",
     "", false, service::OutputKind::Json},
    {&options::kTrajectory, "", "", false, service::OutputKind::Csv},
    {&options::kTrajectoryJson, "", ""},
    {&options::kRayTable, "of the physical model with rays: each ray's start at the anode plane "
                          "(r, dr/dZ, its canonical angular momentum, its energy, its current) "
                          "and where it ended",
     "", false, service::OutputKind::Csv},
    {&options::kPlot, "the trajectory plot as the interactive program draws it, 640x480, as PNG "
                      "(.png; - for standard output)",
     "", false, service::OutputKind::Png},
    {&options::kColumn, "", "", false, service::OutputKind::Picture},
    {&options::kSize, "", "1600x1000"},
    {&options::kSaveDesign, "the design computed", "", false, service::OutputKind::DesignFile},
    {&options::kListing, "", ""},
    {&options::kSi, "the figures", ""},
    {&options::kQuiet, "nothing but errors: no figures, no warnings", ""},
    {&options::kVerbose, "the listing too, what each pass did and what was written", ""},
    {&options::kHelp, "", ""},
};

// A grid by the rules in these texts: --vary S=1mm:5mm:5 --vary lens=0.1:0.2:3 has 15 points, and
// the first three share S=1mm. Point 7, counted from 0, is 2*3+1, so S=3mm and the lens at 0.15,
// and its picture is column-0007.png.
inline constexpr CommandOption kSweepOptions[] = {
    {&options::kModel, "", "classic"},
    {&options::kDesign, "", ""},
    {&options::kVary,
     "once or twice: NAME=FROM:TO:COUNT (COUNT evenly spaced values, both ends included), "
     "NAME=log:FROM:TO:COUNT (logarithmically spaced), RkRa=FROM:TO[:COUNT] (the keys of the "
     "gun's table in the range), lens=rows:FROM:TO (the stored rows of the first pass in the "
     "range, each a place the lens is taken at); the last --vary varies fastest",
     "", true},
    {&options::kSet, "", ""},
    {&options::kLens, "when it is not varied", "0.1, as in every command"},
    {&options::kCsv, "", "- when no other output is named", false, service::OutputKind::Csv},
    {&options::kJson, "the records as an array", "", false, service::OutputKind::Json},
    {&options::kPlot, "the spot radius and NI over the grid: PNG, SVG or PDF by the extension "
                      "(.png, .svg, .pdf; - for a PNG on standard output)",
     "", false, service::OutputKind::Picture},
    {&options::kColumns, "", "", false, service::OutputKind::Folder},
    {&options::kColumnsBest, "", ""},
    {&options::kBy, "", "the spot, minRadius"},
    {&options::kShard, "", ""},
    {&options::kJobs, "also the processes that draw the pictures",
     "the processors this process may use"},
    {&options::kQuiet, "no progress line and no counts of failed points", ""},
    {&options::kVerbose,
     "the grid and its threads, the time its points and its pictures took and what was written",
     ""},
    {&options::kHelp, "", ""},
};

// The parts to join are not in this table, as they have no option name; they come through
// CommandLine::addOperands, which makes them required. Neither output is required by the table.
inline constexpr CommandOption kMergeOptions[] = {
    {&options::kCsv, "the CSV of the whole sweep, from the CSV parts", "", false, service::OutputKind::Csv},
    {&options::kJson, "the JSON of the whole sweep, from the JSON parts", "", false, service::OutputKind::Json},
    {&options::kQuiet, "no progress line", ""},
    {&options::kHelp, "", ""},
};

// With the default grid of the --grid row, two parameters take 5*5=25 points, three 4*4*4=64 and
// four 3*3*3*3=81, so the falling count per parameter holds back the growth of the grid.
inline constexpr CommandOption kOptimizeOptions[] = {
    {&options::kModel, "", "classic"},
    {&options::kDesign, "", ""},
    {&options::kVary,
     "repeatable: NAME=FROM:TO, or NAME=FROM:TO:COUNT with COUNT the grid's points along it; "
     "RkRa runs over the keys of the gun's table within its bounds",
     "", true},
    {&options::kMinimize, "", ""},
    {&options::kMaximize, "", ""},
    {&options::kTarget, "", ""},
    {&options::kTolerance, "", "1E-3"},
    {&options::kToleranceAbs, "", "0"},
    {&options::kRequire, "", ""},
    {&options::kSet, "", ""},
    {&options::kLens, "when it does not vary", "0.1, as in every command"},
    {&options::kResults, "the results file of the best design (or of the nearest), as crtbeam run "
                         "writes it",
     "", false, service::OutputKind::Results},
    {&options::kJson, "the problem, the best design, every grid point and the history of every "
                      "refinement run",
     "", false, service::OutputKind::Json},
    {&options::kSaveDesign, "the best design (or the nearest)", "", false, service::OutputKind::DesignFile},
    {&options::kJobs, "the answer is the same for every N", "the processors this process may use"},
    {&options::kGrid, "in one pass",
     "one parameter from 5 points made finer while it needs to be, up to 65; two, three, four or "
     "more parameters 5, 4, then 3 points each"},
    {&options::kSi, "the figures, targets and objective of the report", ""},
    {&options::kQuiet, "no notices on stderr, only errors", ""},
    {&options::kVerbose, "what was written", ""},
    {&options::kHelp, "", ""},
};

// Short tables matter to the messages too: params has no --quiet, so typing it there is answered
// with the commands that do, run, sweep, merge and optimize.
inline constexpr CommandOption kParamsOptions[] = {
    {&options::kModel, "", "classic"},
    {&options::kJson, "the model's inputs and figures as JSON instead of the table", "", false, service::OutputKind::Json},
    {&options::kHelp, "", ""},
};

// Here --jobs counts calculations that run at once for the page's users, where sweep and optimize
// speak of the threads of one task. No row has an output kind, because no option names a file to
// write.
inline constexpr CommandOption kServeOptions[] = {
    {&options::kPort, "", "8866"},
    {&options::kBind, "", "127.0.0.1"},
    {&options::kOpen, "", ""},
    {&options::kJobs, "calculations at once", "the processors this process may use"},
    {&options::kConnectionsPerPeer, "", "64"},
    {&options::kHelp, "", ""},
};

// The status 129 has two meanings: a floating-point error M6101, or SIGHUP as 128+1. The line on
// stderr belongs to the signal. These statuses repeat those of kExitStatuses in command_help.hpp,
// so a change concerns both.
inline constexpr CommandSpec kRun{
    "run", "Compute a column headless and print its figures", kRunOptions,
    "Standard output gets the figures with their units (the classic model's beside the gun's "
    "first estimates), after the listing with --listing; each design warning goes to stderr as "
    "one line, crtbeam: warning: ..., in the words of the JSON summary, and so does everything "
    "else (a run-time error's report follows the listing when it is shown). Numbers take a unit "
    "of their dimension: --set S=4mm U2=40kV, --lens 100mm.",
    "0 done; 1 an error of an elementary function (run-time error M620x); 2 usage, also an "
    "Rk/Ra that is no key of the gun's table; 3 lens position rejected; 4 an output could not "
    "be written; 129, 131, 132 a floating-point error (run-time error M6101, M6103, M6104); "
    "130, 143, 129 ended by SIGINT, SIGTERM, SIGHUP (one line on stderr)",
    {},
    runCommand};
// Statuses 1 and 3 of run are absent since a point that fails is recorded and counted, and does
// not end the sweep.
inline constexpr CommandSpec kSweep{
    "sweep", "Compute a column over a grid of lens positions and input values", kSweepOptions,
    "The points are written in grid order, the last --vary varying fastest. A point that fails "
    "is recorded with its report and the sweep goes on.",
    "0 the sweep completed (failed points are counted on stderr); 2 usage; 4 an output could "
    "not be written; 130, 143, 129 ended by SIGINT, SIGTERM, SIGHUP (one line on stderr)",
    {},
    sweepCommand};
// The only command with statuses 5 and 6. Both still come with a design on standard output, so a
// script has to look at the status and not at whether there is output.
inline constexpr CommandSpec kOptimize{
    "optimize",
    "Find the design within bounds that best meets an objective, targets and requirements",
    kOptimizeOptions,
    "Standard output tells the best design as the crtbeam run command line that reproduces it, "
    "its figures with units, its design warnings, each target and requirement and whether it is "
    "met. The figures of the classic model: {figures}.",
    "0 a design meets every target and requirement; 2 usage; 4 an output could not be written; "
    "5 no feasible design within the bounds (the nearest is shown); 6 a stage of the search "
    "failed (the best design computed is shown); 130, 143, 129 ended by SIGINT, SIGTERM, SIGHUP "
    "(one line on stderr)",
    {},
    optimizeCommand};
inline constexpr CommandSpec kParams{
    "params", "List the inputs of a model with their units, start values and ranges",
    kParamsOptions,
    "Each input with its symbol, unit, start value, the values the model accepts and the values "
    "that make a column; then the lens position and the figures.",
    "0 done; 2 usage; 4 the list could not be written",
    {},
    paramsCommand};
// No status 0 is listed for serving: the server runs until a signal ends it, so 130, 143 and 129
// are its ordinary ends.
inline constexpr CommandSpec kServe{
    "serve", "Serve the design page and its JSON API from this machine", kServeOptions,
    "The page and the API listen on 127.0.0.1 by default, so that only this machine reaches "
    "them.",
    "2 usage; 4 the address could not be listened on; 130, 143, 129 ended by SIGINT, SIGTERM, "
    "SIGHUP (the way it ends)",
    {},
    serveCommand};

// The only spec with operands. Its place in the help comes from kAll, where it follows sweep, and
// not from its place in this header.
inline constexpr CommandSpec kMerge{
    "merge", "Join the parts of a sweep run as --shard K/N into the files of the whole sweep",
    kMergeOptions,
    "PARTS are the CSV and JSON files the parts wrote, in any order. The files written are "
    "exactly those of the sweep without --shard. A part that is missing, given twice, of another "
    "sweep, or cut short is named, and nothing is written.",
    "0 merged; 2 usage, or parts that do not make the whole sweep; 4 an output could not be "
    "written; 130, 143, 129 ended by SIGINT, SIGTERM, SIGHUP (one line on stderr)",
    "PARTS...",
    mergeCommand};

// The headless commands and the server, in the order of the help.
inline constexpr const CommandSpec* kAll[] = {&kRun, &kSweep, &kMerge, &kOptimize, &kParams,
                                              &kServe};

// The command of that name, or null.
const CommandSpec* findCommand(std::string_view name);

// The most threads a command takes.
inline constexpr int kMaxJobs = 1024;

}  // namespace crtbeam::commands
