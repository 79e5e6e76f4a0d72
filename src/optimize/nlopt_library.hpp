// NLopt's C interface, loaded when an optimisation first wants it, so that a start of the
// program that computes one design never pays for loading the library.
#pragma once

#include <nlopt.h>

#include <string>

namespace crtbeam::optimize {

struct NloptLibrary {
  decltype(&nlopt_create) create;
  decltype(&nlopt_destroy) destroy;
  decltype(&nlopt_set_min_objective) setMinObjective;
  decltype(&nlopt_add_inequality_constraint) addInequalityConstraint;
  decltype(&nlopt_set_lower_bounds) setLowerBounds;
  decltype(&nlopt_set_upper_bounds) setUpperBounds;
  decltype(&nlopt_set_xtol_rel) setXtolRel;
  decltype(&nlopt_set_xtol_abs1) setXtolAbs1;
  decltype(&nlopt_set_ftol_rel) setFtolRel;
  decltype(&nlopt_set_maxeval) setMaxeval;
  decltype(&nlopt_set_initial_step1) setInitialStep1;
  decltype(&nlopt_optimize) optimize;
  decltype(&nlopt_force_stop) forceStop;
};

// The library, loaded once (thread-safe); null with a reason in error when it cannot be.
const NloptLibrary* nloptLibrary(std::string& error);

// "NLOPT_XTOL_REACHED", ... for a result code.
const char* nloptResultName(int code);

}  // namespace crtbeam::optimize
