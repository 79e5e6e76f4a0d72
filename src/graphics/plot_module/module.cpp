// The entry of the plot module: the table of its drawings.
#include <exception>
#include <new>
#include <string>

#include "graphics/plot_module/drawings.hpp"
#include "graphics/plot_module/plot_session.hpp"
#include "graphics/plot_module_interface.hpp"

namespace crtbeam::graphics::plot_module {

namespace {

template <class View, bool (*draw)(const View&, const PictureTarget&, std::string&)>
bool guarded(const View& view, const PictureTarget& target, char* error, std::size_t errorSize) {
  // No exception leaves the module.
  try {
    std::string reason;
    if (draw(view, target, reason)) return true;
    copyError(reason, error, errorSize);
  } catch (const std::bad_alloc&) {
    copyError("out of memory", error, errorSize);  // as a helper process says it
  } catch (const std::exception& exception) {
    copyError(std::string("the picture could not be drawn: ") + exception.what(), error,
              errorSize);
  }
  return false;
}

// Entries are matched by position, so their order must follow the members of Functions.
constexpr Functions kFunctions = {
    kInterfaceVersion,
    guarded<SweepView, drawSweep>,
    guarded<ColumnView, drawColumn>,
    guarded<PhysicalColumnView, drawPhysicalColumn>,
};

}  // namespace

}  // namespace crtbeam::graphics::plot_module

// C linkage keeps the name unmangled for lookup by name; the returned table is static and must not
// be freed.
extern "C" __attribute__((visibility("default"))) const crtbeam::graphics::plot_module::Functions*
crtbeam_plot_module_functions() {
  return &crtbeam::graphics::plot_module::kFunctions;
}
