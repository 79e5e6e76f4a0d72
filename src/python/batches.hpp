// Batches of calculations written straight into NumPy arrays (or streamed to a CSV or JSON
// file in grid order), on the door's thread pool with the GIL released.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

namespace crtbeam::python {

namespace py = pybind11;

// Many calculations: lens and every input a number or an array broadcast to shape. Returns
// the figures and outcomes as arrays of one element per point in C order (with keep), the
// texts their numbers stand for, and the counts of the outcomes; with out, streams the
// records to that file (CSV, or JSON for a name ending in .json) as points complete.
py::dict sweepPoints(const std::string& modelName, py::handle lens, const py::dict& inputs,
                     const std::vector<py::ssize_t>& shape, int jobs,
                     const std::optional<std::string>& out,
                     const std::vector<std::string>& varied, bool keep);

// The lens positions from start to stop where the model takes the lens of the design of inputs
// (the stored rows of the classic model's first pass), as a sweep's lens=FROM:TO takes them;
// ValueError with the reason when there are none.
py::array_t<double> lensRows(const std::string& modelName, const py::dict& inputs, double start,
                             double stop);

}  // namespace crtbeam::python
