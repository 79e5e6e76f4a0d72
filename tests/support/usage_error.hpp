// A command line refused as a usage error, as every command refuses one: status 2, nothing on
// standard output, and the message on standard error.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "program_run.hpp"

namespace crtbeam::testing {

enum class MessageAt { Anywhere, Start };

// Runs arguments in run and checks that it is refused with message.
inline void expectUsageError(ProgramRun& run, const std::string& arguments,
                             std::string_view message, MessageAt at = MessageAt::Anywhere) {
  runProgram(run, arguments);
  EXPECT_EQ(run.status, 2) << arguments;
  if (at == MessageAt::Start) {
    EXPECT_EQ(run.err.rfind(message, 0), 0u) << arguments << ": " << run.err;
  } else {
    EXPECT_NE(run.err.find(message), std::string::npos) << arguments << ": " << run.err;
  }
  EXPECT_EQ(run.out, "") << arguments;
}

}  // namespace crtbeam::testing
