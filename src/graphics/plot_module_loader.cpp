/*
 * Turns a drawing callback into a finished picture, either as a file or as bytes in memory. Both
 * routes first obtain the module's function table, which is opened under a lock and remembered per
 * folder, then run the callback in a helper process and treat an empty failure text as success.
 * The file route also derives the format from the path and commits its temporary file as the last
 * step; the memory route takes the format from the caller and reads back an anonymous file. Errors
 * travel as text through the caller's string.
 */
#include "graphics/plot_module_loader.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "files/whole_file.hpp"
#include "graphics/font_files.hpp"
#include "platform/child_work.hpp"
#include "platform/escaped_text.hpp"

namespace crtbeam::graphics {

namespace {

std::string lowerCase(std::string text) {
  // std::tolower is undefined for negative values other than EOF, so bytes above 127 must become
  // unsigned first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The remembered outcome of one attempt to load: either functions is set and error is empty, or
// functions is null and error says why.
struct LoadedModule {
  const plot_module::Functions* functions = nullptr;
  std::string error;
};

}  // namespace

std::filesystem::path defaultPlotModuleFolder() {
  const std::filesystem::path program = graphics::executableFolder();
  // An empty folder is passed on as it is; loadPlotModule turns it into a message instead of
  // searching a relative path.
  if (program.empty()) return {};
  return (program / kPlotModuleFolder).lexically_normal();
}

std::optional<plot_module::PictureFormat> pictureFormatOf(const std::string& path) {
  // standard output, where a picture goes as a PNG
  if (path == files::kStandardOutputName) return plot_module::PictureFormat::Png;
  // "run.1/beam.PNG" gives ".PNG" and so matches ".png"; a file called just ".png" has no
  // extension by the library's rules and ends at nullopt.
  const std::string extension = lowerCase(std::filesystem::path(path).extension().string());
  if (extension == ".png") return plot_module::PictureFormat::Png;
  if (extension == ".svg") return plot_module::PictureFormat::Svg;
  if (extension == ".pdf") return plot_module::PictureFormat::Pdf;
  return std::nullopt;
}

std::string pictureFormatMessage(const std::string& path) {
  return "the picture " + platform::escapeControlCharacters(path) +
         " needs the extension .png, .svg or .pdf, which names its format";
}

const plot_module::Functions* loadPlotModule(const std::filesystem::path& folder,
                                             std::string& error) {
  // A module once opened stays open: its code may be called again at any time.
  static std::mutex mutex;
  // Failures are kept too, so a later call with the same folder repeats the first error without
  // trying again. Map entries do not move when others are added.
  static std::map<std::filesystem::path, LoadedModule> modules;
  const std::lock_guard lock(mutex);
  auto [entry, inserted] = modules.try_emplace(folder);
  LoadedModule& module = entry->second;
  if (inserted) {
    if (folder.empty()) {
      module.error = "the plot module cannot be found: the program's own folder is unknown";
    } else {
      const std::filesystem::path file = folder / kPlotModuleFile;
      // RTLD_NOW makes an unresolved function fail here, with a message, rather than in the middle
      // of a drawing; RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
      void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        const char* reason = ::dlerror();
        module.error = "the plot module " + file.string() + " cannot be loaded: " +
                       (reason ? reason : "unknown reason") +
                       " (pictures need PLplot with its cairo drivers: Debian packages "
                       "libplplot17 and plplot-driver-cairo)";
      } else {
        using Entry = const plot_module::Functions* (*)();
        const auto entryPoint = reinterpret_cast<Entry>(::dlsym(handle, kPlotModuleEntryName));
        const plot_module::Functions* functions = entryPoint ? entryPoint() : nullptr;
        // The version is checked before any drawing function can be called, since records of
        // another layout would be misread. It must stay the first member of Functions to be
        // readable whatever follows it.
        if (!functions || functions->interfaceVersion != plot_module::kInterfaceVersion) {
          module.error = "the plot module " + file.string() +
                         " does not belong to this version of crtbeam";
        } else {
          module.functions = functions;
        }
      }
    }
  }
  if (!module.functions) error = module.error;
  return module.functions;
}

namespace {

// The picture drawn in a helper process: the plotting and font libraries do not all check their
// allocations, and one that fails there ends the helper, not the program. Empty when drawn,
// else why not.
std::string drawInHelper(const plot_module::Functions& module,
                         const plot_module::PictureTarget& target, const PictureDrawing& draw) {
  return platform::runInHelper([&]() -> std::string {
    std::array<char, 1024> reason{};
    if (draw(module, target, reason.data(), reason.size())) return {};
    // The buffer starts zeroed, so a callback that fails without a reason leaves it empty. The
    // substitute text is essential: an empty result would count as success.
    return reason[0] ? reason.data() : "the plotting library failed";
  });
}

}  // namespace

bool writePicture(const std::string& path, int width, int height, const PictureDrawing& draw,
                  const std::filesystem::path& moduleFolder, std::string& error) {
  const auto format = pictureFormatOf(path);
  if (!format) {
    error = pictureFormatMessage(path);
    return false;
  }
  // The format is settled first, so a wrong extension is reported without loading the module.
  const plot_module::Functions* module = loadPlotModule(moduleFolder, error);
  if (!module) return false;

  // The module draws into a temporary file beside the destination, put in place when complete.
  const std::string shown = platform::escapeControlCharacters(path);
  files::WholeFileOutput output(path);
  if (!output.ok()) {
    error = "cannot write the picture " + shown + ": " + output.error();
    return false;
  }
  const plot_module::PictureTarget target{output.temporaryPath().c_str(), *format, width, height};
  // the temporary file is this process's, removed whatever happened to the helper
  const std::string failure = drawInHelper(*module, target, draw);
  if (!failure.empty()) {
    error = "cannot draw the picture " + shown + ": " + failure;
    return false;
  }
  std::error_code sizeError;
  // file_size has to run before sizeError is read, hence the order of the two tests. A missing
  // file sets sizeError, while an empty one gives 0.
  if (std::filesystem::file_size(output.temporaryPath(), sizeError) == 0 || sizeError) {
    error = "cannot write the picture " + shown + ": the plotting library wrote nothing";
    return false;
  }
  // The earlier returns leave the output uncommitted; only here does the picture go to its
  // destination.
  return output.commit(error);
}

bool drawPicture(plot_module::PictureFormat format, int width, int height,
                 const PictureDrawing& draw, const std::filesystem::path& moduleFolder,
                 std::string& bytes, std::string& error) {
  const plot_module::Functions* module = loadPlotModule(moduleFolder, error);
  if (!module) return false;
  // The module writes a file by its name: the name of an anonymous file in memory, which the
  // helper process opens anew and this one reads back.
  const int descriptor = ::memfd_create("crtbeam-picture", MFD_CLOEXEC);
  if (descriptor < 0) {
    error = std::string("cannot draw the picture in memory: ") + std::strerror(errno);
    return false;
  }
  // With descriptor 5 this is "/proc/self/fd/5". "self" is whichever process opens the name, so
  // the helper must hold the file under the same number.
  const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
  // The target keeps only a pointer to the characters, so path must outlive the drawing.
  const plot_module::PictureTarget target{path.c_str(), format, width, height};
  const std::string failure = drawInHelper(*module, target, draw);
  // From here on a failed drawing leaves bytes empty; the earlier returns leave the caller's
  // contents untouched.
  bytes.clear();
  if (failure.empty()) {
    std::array<char, 65536> buffer;
    for (off_t offset = 0;;) {
      // pread takes its own offset, so the descriptor's file position does not matter. A picture
      // of 150000 bytes can arrive as 65536, 65536 and 18928, after which a read of 0 ends the
      // loop.
      const ssize_t got = ::pread(descriptor, buffer.data(), buffer.size(), offset);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      bytes.append(buffer.data(), static_cast<std::size_t>(got));
      offset += got;
    }
  }
  ::close(descriptor);
  if (!failure.empty()) {
    error = "cannot draw the picture: " + failure;
    return false;
  }
  if (bytes.empty()) {
    error = "cannot draw the picture: the plotting library wrote nothing";
    return false;
  }
  return true;
}

}  // namespace crtbeam::graphics
