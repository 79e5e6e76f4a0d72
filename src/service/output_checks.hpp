// The outputs a command line names, checked before anything is computed or written: a name
// that is empty, an extension the output cannot write (a PNG named .svg, a JSON summary named
// .csv), two outputs on one file (also through a link, another spelling, standard output or
// error, or a picture that --columns would draw), and "-" for standard output, which at most
// one output takes. A name of the file that standard output writes ("/dev/stdout", or the file
// it was sent to) counts as "-".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace crtbeam::service {

enum class OutputKind {
  Results,     // the results file
  Json,        // .json
  Csv,         // .csv
  Png,         // .png only
  Picture,     // .png, .svg or .pdf by the extension; a PNG on standard output
  DesignFile,  // .toml
  Folder,      // a folder of pictures named column-NNNN.png (--columns)
};

struct CommandOutput {
  std::string_view option;          // "--json"
  std::optional<std::string>* path;  // none when not asked for; "-" after the check when it
                                     // names standard output
  OutputKind kind;
};

// The message of the first thing wrong, nullopt when the outputs can be written. Paths that name
// standard output are set to "-".
std::optional<std::string> checkCommandOutputs(std::span<const CommandOutput> outputs);

// Whether an output goes to standard output (after checkCommandOutputs).
bool anyOnStandardOutput(std::span<const CommandOutput> outputs);

// "--size sets the size of the column picture: it needs --column FILE", for an option that has
// no effect without another.
std::string needsMessage(std::string_view option, std::string_view what, std::string_view needed);

}  // namespace crtbeam::service
