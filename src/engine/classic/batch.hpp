// Many calculations at once: points of inputs and lens positions computed on a pool of
// threads, each result equal to the single calculation of its point. Points with equal inputs
// share one gun step and first pass. The sweep, the optimizer and the Python module use it.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "engine/classic/calculation.hpp"
#include "engine/classic/formulas/input_parameters.hpp"

namespace crtbeam::classic {

struct PointInputs {
  formulas::InputParameters inputs;
  float lens = 0;  // the lens position as typed, m
};

// Every point computed on `jobs` threads (the calling thread among them; 0 or less: one per
// processor this process may use), the results in the order of the points and equal to
// computePoint of each point to the bit, whatever the number of threads. Points whose inputs
// are equal bit for bit share one first pass; positions that place the lens at the same row
// share one second pass. progress, when given, is called on the calling thread about ten times
// a second with the count of points done, and once at the end with the count of all points.
// An exception thrown on any thread (out of memory) comes back out of this call.
std::vector<PointResult> computePoints(std::span<const PointInputs> points, int jobs,
                                       const std::function<void(std::size_t done)>& progress = {});

// The same, each result handed to deliver (on the thread that computed it) with the points it
// is the result of, instead of gathered; every point is handed over once.
using PointSink =
    std::function<void(std::span<const std::size_t> points, const PointResult& result)>;
void computePoints(std::span<const PointInputs> points, int jobs, const PointSink& deliver,
                   const std::function<void(std::size_t done)>& progress = {});

// The same for count points made by make(k) on the threads as they are grouped, so that a
// caller that makes them (a sweep's grid) holds none of them.
using PointMaker = std::function<PointInputs(std::size_t point)>;
void computePoints(std::size_t count, const PointMaker& make, int jobs, const PointSink& deliver,
                   const std::function<void(std::size_t done)>& progress = {});

}  // namespace crtbeam::classic
