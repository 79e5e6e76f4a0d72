/*
 * Decides whether two outputs of one command would land in the same file and words the message for
 * it. Each option's path, and each standard stream that counts, becomes an Identity; the
 * identities are then compared in pairs, and the first match ends the search. Nothing is opened or
 * created here, so the answer holds for the file system as it is during the call.
 */
#include "files/output_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "files/whole_file.hpp"
#include "platform/escaped_text.hpp"

namespace crtbeam::files {

namespace {

struct Identity {
  std::string name;  // for the message
  bool shareable = false;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string resolved;  // a missing file
  bool standardStream = false;
};

bool same(const Identity& a, const Identity& b) {
  if (a.shareable || b.shareable || a.exists != b.exists) return false;
  if (a.standardStream && b.standardStream) return false;
  // Missing files have no inode and are matched by path: x.res and ./x.res resolve to the same
  // string.
  return a.exists ? a.device == b.device && a.inode == b.inode : a.resolved == b.resolved;
}

}  // namespace

std::optional<std::string> sharedOutputMessage(std::span<const NamedOutput> outputs,
                                               StandardStreams streams) {
  std::vector<Identity> identities;
  for (const NamedOutput& output : outputs) {
    Identity identity;
    identity.name =
        std::string(output.option) + " " + platform::escapeControlCharacters(output.path);
    const std::string path(output.path);
    struct stat status {};
    // stat follows symbolic links, so a link and its target give the same device and inode.
    if (::stat(path.c_str(), &status) == 0) {
      identity.exists = true;
      identity.shareable = S_ISCHR(status.st_mode);
      identity.device = status.st_dev;
      identity.inode = status.st_ino;
    } else {
      identity.resolved = resolveOutputPath(path).string();
    }
    identities.push_back(std::move(identity));
  }
  const char* streamNames[] = {"standard output", "standard error"};
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (streams == StandardStreams::Ignored) break;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode))) {
      continue;
    }
    Identity identity;
    // STDOUT_FILENO is 1, so descriptor 1 takes index 0 and descriptor 2 index 1.
    identity.name = streamNames[fd - STDOUT_FILENO];
    identity.exists = true;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.standardStream = true;
    identities.push_back(std::move(identity));
  }
  for (std::size_t i = 0; i < identities.size(); ++i) {
    for (std::size_t k = i + 1; k < identities.size(); ++k) {
      if (same(identities[i], identities[k])) {
        return identities[i].name + " and " + identities[k].name +
               " name one file; each output needs a file of its own";
      }
    }
  }
  return std::nullopt;
}

}  // namespace crtbeam::files
