/*
 * Turns a column picture into one call of a plot module function, with the output going to a file
 * or into a byte string. Both public functions wrap their output in a Destination and pass it to
 * drawColumn, which picks the classic or the physical path by the type the variant holds. That
 * path refuses a column with too few points, lays the rest out as a view of plain values and
 * borrowed pointers, and gives destination.draw a callback that makes the module call.
 */
#include "graphics/column_picture.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "graphics/plot_module_loader.hpp"
#include "platform/escaped_text.hpp"

namespace crtbeam::graphics {

namespace {

// Where a picture goes: draw(drawing) writes it into a file or into memory; shown names it in
// messages.
struct Destination {
  std::string shown;
  // The lambdas stored here capture their caller's arguments by reference, so a Destination must
  // not outlive the call that builds it.
  std::function<bool(const PictureDrawing&)> draw;
};

bool drawClassic(const engine::ClassicColumnPicture& column, const Destination& destination,
                 std::string& error) {
  if (column.Z.empty()) {
    error = "cannot draw " + destination.shown + ": the column has no stored rows";
    return false;
  }
  // The label pointers borrow from column's strings, so column must stay unchanged until the
  // drawing is done.
  std::vector<plot_module::ColumnWarningView> warnings;
  for (const engine::PictureMark& warning : column.warnings) {
    warnings.push_back({warning.label.c_str(), warning.pass, static_cast<float>(warning.Z),
                        static_cast<float>(warning.R)});
  }
  const engine::ClassicColumnPicture& c = column;
  // Values are matched by position, so their order must follow ColumnView's members. R and pass go
  // without a length of their own: Z.size() stands for all three, as potentialZ.size() does for
  // potentialU.
  const plot_module::ColumnView view{
      c.j, c.R0, c.Ua, c.RkRa, c.TK, c.Z0, c.Rc, c.S, c.U2, c.Rx, c.Lscreen, c.Rm,
      c.lensZ, c.secondPassStartZ, c.screenZ, c.minRadius, c.NI, c.beta, c.Rk, c.Z.data(),
      c.R.data(), c.pass.data(), c.Z.size(), c.potentialZ.data(), c.potentialU.data(),
      c.potentialZ.size(), warnings.data(), warnings.size()};
  // The callback holds view by reference, so draw has to call it before returning and must not
  // keep it.
  return destination.draw([&](const plot_module::Functions& module,
                              const plot_module::PictureTarget& target, char* reason,
                              std::size_t reasonSize) {
    return module.writeColumnPicture(view, target, reason, reasonSize);
  });
}

bool drawPhysical(const engine::PhysicalColumnPicture& c, const Destination& destination,
                  std::string& error) {
  // One point is refused here, whereas drawClassic accepts a single stored row.
  if (c.Z.size() < 2) {
    error = "cannot draw " + destination.shown + ": the column has no envelope";
    return false;
  }
  std::vector<plot_module::ColumnWarningView> warnings;
  for (const engine::PictureMark& mark : c.warnings) {
    // The pass number is always 0 here; mark.pass is not read.
    warnings.push_back({mark.label.c_str(), 0, static_cast<float>(mark.Z),
                        static_cast<float>(mark.R)});
  }
  const plot_module::PhysicalColumnView view{
      c.R0, c.Ua, c.Z0, c.Rc, c.S, c.U2, c.Rm, c.Lc, c.Tc, c.halfWidth, c.coil, c.lens, c.screenZ,
      c.NI, c.Rk, c.Ra, c.current, c.lensRadius, c.spot, c.spotEnvelope, c.spotSpherical,
      c.spotChromatic, c.spotPlaneZ, c.spotAtImage, c.Z.data(), c.R.data(), c.U.data(),
      c.B.data(), c.Z.size(), warnings.data(), warnings.size()};
  return destination.draw([&](const plot_module::Functions& module,
                              const plot_module::PictureTarget& target, char* reason,
                              std::size_t reasonSize) {
    return module.writePhysicalColumnPicture(view, target, reason, reasonSize);
  });
}

bool drawColumn(const engine::ColumnPicture& picture, const Destination& destination,
                std::string& error) {
  return std::visit(
      [&](const auto& drawing) {
        using Drawing = std::decay_t<decltype(drawing)>;
        if constexpr (std::is_same_v<Drawing, engine::ClassicColumnPicture>) {
          return drawClassic(drawing, destination, error);
        } else {
          // Any alternative other than the classic one lands here, so a new one needs its own
          // branch.
          return drawPhysical(drawing, destination, error);
        }
      },
      picture.drawing);
}

}  // namespace

bool writeColumnPicture(const engine::ColumnPicture& picture, const std::string& path, int width,
                        int height, std::string& error, const std::filesystem::path& moduleFolder) {
  // Only the name for messages is escaped; writePicture receives path as given.
  const Destination file{"the picture " + platform::escapeControlCharacters(path),
                         [&](const PictureDrawing& draw) {
                           return writePicture(path, width, height, draw, moduleFolder, error);
                         }};
  return drawColumn(picture, file, error);
}

bool drawColumnPicture(const engine::ColumnPicture& picture, plot_module::PictureFormat format,
                       int width, int height, std::string& bytes, std::string& error,
                       const std::filesystem::path& moduleFolder) {
  // For a refused column drawPicture is not reached, so bytes keeps its old content.
  const Destination memory{"the picture", [&](const PictureDrawing& draw) {
                             return drawPicture(format, width, height, draw, moduleFolder, bytes,
                                                error);
                           }};
  return drawColumn(picture, memory, error);
}

}  // namespace crtbeam::graphics
