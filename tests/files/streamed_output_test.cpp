// An output streamed into place: complete or not at all for a file, written as it comes to a
// pipe, a reader that leaves no failure, a full disk one.
#include "files/streamed_output.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "temporary_folder.hpp"

namespace crtbeam::files {
namespace {

std::string contents(const std::filesystem::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY);
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

std::size_t entries(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

TEST(StreamedOutput, AFileIsPutInPlaceOnlyWhenFinished) {
  testing::TemporaryFolder folder;
  const std::filesystem::path path = folder.path() / "out.csv";
  writeText(path, "earlier\n");
  // more than the buffer holds, in small and large pieces
  std::string expected;
  {
    StreamedOutput output(path.string());
    ASSERT_TRUE(output.open()) << output.error();
    for (int k = 0; k < 20000; ++k) {
      const std::string piece = k % 1000 == 0 ? std::string(300000, 'x') : "row " + std::to_string(k) + "\n";
      ASSERT_TRUE(output.write(piece));
      expected += piece;
      if (k == 10000) {
        EXPECT_EQ(contents(path), "earlier\n");  // a temporary file is written meanwhile
        EXPECT_EQ(entries(folder.path()), 2u);
      }
    }
    ASSERT_TRUE(output.finish()) << output.error();
  }
  EXPECT_EQ(contents(path), expected);
  EXPECT_EQ(entries(folder.path()), 1u);
  {
    // given up: the file stays as it was, no temporary is left
    StreamedOutput output(path.string());
    ASSERT_TRUE(output.open());
    ASSERT_TRUE(output.write("half"));
  }
  EXPECT_EQ(contents(path), expected);
  EXPECT_EQ(entries(folder.path()), 1u);
}

TEST(StreamedOutput, AReaderThatLeavesIsNoFailureAFullDiskIs) {
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // no reader
  const std::string pipePath = "/proc/self/fd/" + std::to_string(fds[1]);
  StreamedOutput pipe(pipePath);
  ASSERT_TRUE(pipe.open()) << pipe.error();
  bool taken = true;
  for (int k = 0; k < 100 && taken; ++k) taken = pipe.write(std::string(100000, 'x'));
  EXPECT_FALSE(taken);
  EXPECT_TRUE(pipe.readerGone());
  EXPECT_TRUE(pipe.finish());
  ::close(fds[1]);

  StreamedOutput full("/dev/full");
  ASSERT_TRUE(full.open());
  taken = true;
  for (int k = 0; k < 100 && taken; ++k) taken = full.write(std::string(100000, 'x'));
  EXPECT_FALSE(taken);
  EXPECT_FALSE(full.readerGone());
  EXPECT_FALSE(full.finish());
  EXPECT_NE(full.error().find("cannot write /dev/full: No space left on device"), std::string::npos)
      << full.error();
  std::signal(SIGPIPE, previous);

  StreamedOutput nowhere("/no/such/folder/out.csv");
  EXPECT_FALSE(nowhere.open());
  EXPECT_NE(nowhere.error().find("/no/such/folder/out.csv"), std::string::npos) << nowhere.error();
}

}  // namespace
}  // namespace crtbeam::files
