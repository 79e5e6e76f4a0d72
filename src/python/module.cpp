// The native part of the Python module crtbeam, bound here: the models' tables, one calculation
// kept as an object whose parts become Python objects when asked for (calculation.hpp), batches
// of calculations written straight into NumPy arrays or streamed to a CSV or JSON file
// (batches.hpp) and the search for the best design (search.hpp), each through the door of the
// engine with the GIL released while it computes; values.hpp reads and makes Python values. Nothing
// here knows which model it drives: inputs and figures come by name from the model's tables, and
// the summary is the model's own. Long batches and searches end early, with KeyboardInterrupt,
// when the interpreter has a signal to handle. crtbeam/_api.py turns what these return into the
// module's classes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/figure_texts.hpp"
#include "engine/json.hpp"
#include "engine/model.hpp"
#include "engine/models.hpp"
#include "python/batches.hpp"
#include "python/calculation.hpp"
#include "python/search.hpp"
#include "python/values.hpp"
#include "service/design_file.hpp"

namespace py = pybind11;
using namespace crtbeam;
using namespace crtbeam::python;

namespace {

// The tables of every model; a model that is not available yet says why.
py::list models() {
  py::list list;
  for (const engine::ModelEntry& entry : engine::modelEntries()) {
    const engine::Model* model = entry.model();
    py::dict d;
    if (model) {
      d = pythonOf(engine::modelJson(*model), model->precision());
      const engine::InputSpec lens = model->lensSpec();  // the lens as an input
      py::dict l;
      l["name"] = std::string(lens.name);
      l["symbol"] = std::string(lens.symbol);
      l["unit"] = std::string(lens.unit);
      l["meaning"] = std::string(lens.meaning);
      l["start"] = shown(lens.precision, lens.start);
      l["low"] = shown(lens.precision, lens.range.low);
      l["high"] = shown(lens.precision, lens.range.high);
      d["lens"] = l;
    } else {
      d["name"] = std::string(entry.name);
      d["message"] = std::get<std::string>(engine::findModel(entry.name));
    }
    d["available"] = model != nullptr;
    list.append(d);
  }
  return list;
}

}  // namespace

PYBIND11_MODULE(_crtbeam, m) {
  m.doc() = "The native calculation of crtbeam; use the package crtbeam instead.";
  m.attr("DEFAULT_MODEL") = std::string(engine::defaultModel().name());
  m.attr("VERSION") = CRTBEAM_VERSION;
  m.def("models", &models);
  m.def("designer_text", &engine::designerText, py::arg("value"), py::arg("unit"));
  m.def("check_design", &checkDesign, py::arg("model"), py::arg("inputs"), py::arg("lens"));
  m.def("check_values", &checkValues, py::arg("model"), py::arg("name"), py::arg("values"));
  py::class_<Calculation>(m, "Calculation")
      .def("figures", &Calculation::figures)
      .def("outcome", &Calculation::outcome)
      .def("warnings", &Calculation::warnings)
      .def("summary", &Calculation::summary)
      .def("trajectory", &Calculation::trajectory)
      .def("inputs", &Calculation::inputs)
      .def("lens", &Calculation::lens)
      .def("model", [](const Calculation& c) { return std::string(c.model().name()); })
      .def("ok", [](const Calculation& c) { return c.evaluation.outcome.ok(); })
      .def("write_results", &Calculation::writeResults, py::arg("path"))
      .def("figure_texts", &Calculation::figureTexts)
      .def("column", &Calculation::column, py::arg("path"), py::arg("width"), py::arg("height"))
      .def("column_bytes", &Calculation::columnBytes, py::arg("format"), py::arg("width"),
           py::arg("height"))
      .def("save_design", &Calculation::saveDesign, py::arg("path"));
  m.def("read_design", &readDesign, py::arg("text"), py::arg("name"), py::arg("json"));
  m.attr("LARGEST_DESIGN_FILE") = service::kLargestDesignFile;
  m.def("run", &run, py::arg("model"), py::arg("inputs"), py::arg("lens"));
  m.def("lens_rows", &lensRows, py::arg("model"), py::arg("inputs"), py::arg("start"),
        py::arg("stop"));
  m.def("sweep", &sweepPoints, py::arg("model"), py::arg("lens"), py::arg("inputs"), py::arg("shape"),
        py::arg("jobs"), py::arg("out"), py::arg("varied"), py::arg("keep"));
  m.def("optimize", &optimizeDesign, py::arg("model"), py::arg("vary"), py::arg("minimize"),
        py::arg("maximize"), py::arg("targets"), py::arg("requirements"), py::arg("tolerance"),
        py::arg("inputs"), py::arg("lens"), py::arg("jobs"), py::arg("grid"));
}
