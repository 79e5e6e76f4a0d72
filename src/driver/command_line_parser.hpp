// CLI11, the command-line parser of the headless commands, included without the standard
// stream objects. With GCC 12's library every translation unit that includes <iostream> runs
// the construction of std::cout, std::cerr and the classic locale at the start of the program
// (a static std::ios_base::Init in the header), which costs about a seventh of a whole process
// start, also for commands that never print through them. CLI11 only names the stream objects
// (default arguments of App::exit, warnings of deprecated options): their declarations serve,
// and the commands pass their own streams to App::exit. No translation unit of the program
// includes <iostream>, so nothing pays for the stream objects at start.
#pragma once

#include <istream>
#include <ostream>

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
}  // namespace std
#endif

#include <CLI/CLI.hpp>
