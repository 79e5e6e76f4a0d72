/*
 * Checks that new contents replace a file only once they are complete, and that two outputs naming
 * one file are noticed. Each test works in its own temporary folder and writes either in one call
 * to writeWholeFile or through a WholeFileOutput, whose order is construct, check ok(), write to
 * temporaryPath(), then commit(). Afterwards the contents, modes and names in the folder are
 * compared, so a forgotten temporary file shows up as an extra name. The last test hands lists of
 * named outputs to sharedOutputMessage, which returns a message only when two of them share a
 * file.
 */
#include "files/whole_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "../support/temporary_folder.hpp"
#include "files/output_paths.hpp"

namespace crtbeam::files {
namespace {

namespace fs = std::filesystem;
using crtbeam::testing::TemporaryFolder;

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists the folder's own entries without going into subfolders; comparing the whole set catches
// extra files as well as missing ones.
std::set<std::string> names(const fs::path& folder) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename());
  return found;
}

TEST(WholeFile, ReplacesAFileOnlyWhenTheNewOneIsComplete) {
  TemporaryFolder folder;
  const fs::path target = folder.write("out.json", "old");
  ::chmod(target.c_str(), 0640);
  std::string error;
  ASSERT_TRUE(writeWholeFile(target.string(), "new contents", error)) << error;
  EXPECT_EQ(read(target), "new contents");
  // The replacement carries the old file's mode: 0640 differs from the 0644 a new file gets under
  // a umask of 022, so a mode that was not carried over would be seen.
  EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0640));
  EXPECT_EQ(names(folder.path()), std::set<std::string>{"out.json"});
}

TEST(WholeFile, ANewFileGetsTheModeOfTheUmask) {
  TemporaryFolder folder;
  // The umask belongs to the whole process, so the previous one is kept and put back right after
  // the write. With 022 a new file gets 0666 less 022, that is 0644.
  const mode_t mask = ::umask(022);
  std::string error;
  ASSERT_TRUE(writeWholeFile((folder.path() / "new.json").string(), "x", error)) << error;
  ::umask(mask);
  EXPECT_EQ(fs::status(folder.path() / "new.json").permissions(), static_cast<fs::perms>(0644));
}

TEST(WholeFile, ALinkIsFollowedAndStays) {
  TemporaryFolder folder;
  folder.write("real.json", "old");
  fs::create_directory(folder.path() / "sub");
  // A relative link is resolved from the folder that holds it, so this one leads to real.json one
  // level up, not to a path relative to the working directory.
  fs::create_symlink("../real.json", folder.path() / "sub" / "link.json");
  // The target does not exist yet; writing through the link must create made.json and leave the
  // link itself in place.
  fs::create_symlink("made.json", folder.path() / "dangling.json");
  std::string error;
  ASSERT_TRUE(writeWholeFile((folder.path() / "sub" / "link.json").string(), "new", error));
  EXPECT_TRUE(fs::is_symlink(folder.path() / "sub" / "link.json"));
  EXPECT_EQ(read(folder.path() / "real.json"), "new");
  ASSERT_TRUE(writeWholeFile((folder.path() / "dangling.json").string(), "made", error));
  EXPECT_TRUE(fs::is_symlink(folder.path() / "dangling.json"));
  EXPECT_EQ(read(folder.path() / "made.json"), "made");
  EXPECT_EQ(names(folder.path()),
            (std::set<std::string>{"real.json", "sub", "dangling.json", "made.json"}));
}

TEST(WholeFile, AFailureSaysWhyAndLeavesNothingBehind) {
  TemporaryFolder folder;
  fs::create_directory(folder.path() / "folder");
  struct Case {
    fs::path path;
    const char* reason;
  };
  const Case cases[] = {
      {folder.path() / "missing" / "x.json", "No such file or directory"},
      {folder.path() / "folder", "Is a directory"},
      {"/dev/full", "No space left on device"},
      {"", "No such file or directory"},
  };
  // Each path is tried both ways, and both must give the same message. With WholeFileOutput the
  // failure may appear at construction, where error() holds it, or only at commit(), which fills
  // the string passed in.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(writeWholeFile(c.path.string(), "contents", error)) << c.path;
    EXPECT_EQ(error, "cannot write " + c.path.string() + ": " + c.reason);
    WholeFileOutput output(c.path.string());
    if (output.ok()) {
      std::ofstream(output.temporaryPath()) << "contents";
      EXPECT_FALSE(output.commit(error)) << c.path;
    } else {
      error = output.error();
    }
    EXPECT_EQ(error, "cannot write " + c.path.string() + ": " + c.reason);
  }
  EXPECT_EQ(names(folder.path()), std::set<std::string>{"folder"});
  EXPECT_TRUE(fs::is_empty(folder.path() / "folder"));
  // The device must still be a device, not a regular file put in its place.
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST(WholeFile, ALibraryWritesTheTemporaryByItsName) {
  TemporaryFolder folder;
  const fs::path target = folder.write("plot.png", "old");
  {
    // Leaving this block without commit() gives the output up: the destructor has to remove the
    // half-written temporary and leave the target alone.
    WholeFileOutput abandoned(target.string());
    ASSERT_TRUE(abandoned.ok()) << abandoned.error();
    // The temporary stands beside its target because a rename works only within one file system.
    EXPECT_EQ(fs::path(abandoned.temporaryPath()).parent_path(), folder.path());
    std::ofstream(abandoned.temporaryPath()) << "half";
  }
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(names(folder.path()), std::set<std::string>{"plot.png"});

  WholeFileOutput output(target.string());
  ASSERT_TRUE(output.ok());
  std::ofstream(output.temporaryPath()) << "whole";
  // Closing the finished temporary changes nothing yet; the target is replaced by commit() alone.
  EXPECT_EQ(read(target), "old");
  std::string error;
  ASSERT_TRUE(output.commit(error)) << error;
  EXPECT_EQ(read(target), "whole");
  EXPECT_EQ(names(folder.path()), std::set<std::string>{"plot.png"});

  // A device cannot be replaced by a rename without losing it. The temporary is a separate file
  // here too, and after commit() it is gone while /dev/null is still a character device.
  WholeFileOutput device("/dev/null");
  ASSERT_TRUE(device.ok());
  std::ofstream(device.temporaryPath()) << "discarded";
  EXPECT_TRUE(device.commit(error)) << error;
  EXPECT_FALSE(fs::exists(device.temporaryPath()));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(SharedOutput, OneFileNamedTwiceIsFoundByIdentityOrResolvedPath) {
  TemporaryFolder folder;
  const fs::path existing = folder.write("a.res", "a");
  fs::create_hard_link(existing, folder.path() / "hard.res");
  fs::create_directory(folder.path() / "sub");
  fs::create_symlink("../b.res", folder.path() / "sub" / "link.res");
  const std::string dir = folder.path().string() + "/";
  struct Case {
    std::string first, second;
    bool shared;
  };
  // An existing file is recognised by identity, which is how a hard link with another name counts
  // as the same file. b.res does not exist, so only its resolved path can be compared, through "."
  // and ".." and the dangling link.
  const Case cases[] = {
      {dir + "a.res", dir + "hard.res", true},
      {dir + "a.res", dir + "sub/../a.res", true},
      {dir + "b.res", dir + "./b.res", true},       // missing: the resolved paths
      {dir + "b.res", dir + "sub/link.res", true},  // a dangling link to it
      {dir + "b.res", dir + "sub/../sub/../b.res", true},
      {dir + "a.res", dir + "b.res", false},
      {dir + "b.res", dir + "c.res", false},
      {"/dev/null", "/dev/null", false},  // a character device takes several
  };
  for (const Case& c : cases) {
    const NamedOutput outputs[] = {{"--results", c.first}, {"--json", c.second}};
    const auto message = sharedOutputMessage(outputs, StandardStreams::Ignored);
    EXPECT_EQ(message.has_value(), c.shared) << c.first << " " << c.second;
    if (message) {
      EXPECT_EQ(*message, "--results " + c.first + " and --json " + c.second +
                              " name one file; each output needs a file of its own");
    }
  }
  const std::string x = dir + "x", y = dir + "y";
  // The first and third outputs share x with a different one between them, so comparing neighbours
  // alone would miss it. The nine characters compared are the length of "--results".
  const NamedOutput three[] = {{"--results", x}, {"--json", y}, {"--plot", x}};
  EXPECT_EQ(sharedOutputMessage(three, StandardStreams::Ignored).value().substr(0, 9), "--results");
}

}  // namespace
}  // namespace crtbeam::files
