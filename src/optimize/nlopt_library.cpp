/*
 * Loads NLopt at run time and hands out its functions as a table of pointers. The first request
 * opens the library and looks up each function by name; the outcome, good or bad, is kept for the
 * rest of the process. Callers get the table only when every function was found, otherwise a
 * reason. Result codes are named from the header's constants, which needs no loaded library.
 */
#include "optimize/nlopt_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace crtbeam::optimize {

namespace {

// Function is deduced from the table's member, so the cast gives the signature declared in
// nlopt.h. Only the first name not found is kept for the message.
template <class Function>
bool bind(void* handle, const char* name, Function& function, std::string& missing) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  if (!function && missing.empty()) missing = name;
  return function != nullptr;
}

struct Loaded {
  NloptLibrary library{};
  bool ok = false;
  std::string error;
};

Loaded load() {
  Loaded loaded;
  // The C library: it needs nothing of the C++ runtime.
  void* handle = dlopen("libnlopt.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror describes the latest failure and may return null, so it is read at once and has a
    // fallback.
    const char* reason = dlerror();
    loaded.error = std::string("cannot load the NLopt library (Debian package libnlopt0): ") +
                   (reason ? reason : "not found");
    return loaded;
  }
  NloptLibrary& l = loaded.library;
  std::string missing;
  bind(handle, "nlopt_create", l.create, missing);
  bind(handle, "nlopt_destroy", l.destroy, missing);
  bind(handle, "nlopt_set_min_objective", l.setMinObjective, missing);
  bind(handle, "nlopt_add_inequality_constraint", l.addInequalityConstraint, missing);
  bind(handle, "nlopt_set_lower_bounds", l.setLowerBounds, missing);
  bind(handle, "nlopt_set_upper_bounds", l.setUpperBounds, missing);
  bind(handle, "nlopt_set_xtol_rel", l.setXtolRel, missing);
  bind(handle, "nlopt_set_xtol_abs1", l.setXtolAbs1, missing);
  bind(handle, "nlopt_set_ftol_rel", l.setFtolRel, missing);
  bind(handle, "nlopt_set_maxeval", l.setMaxeval, missing);
  bind(handle, "nlopt_set_initial_step1", l.setInitialStep1, missing);
  bind(handle, "nlopt_optimize", l.optimize, missing);
  bind(handle, "nlopt_force_stop", l.forceStop, missing);
  if (!missing.empty()) {
    loaded.error = "the NLopt library has no function " + missing;
    return loaded;
  }
  // The handle stays open, because the pointers in the table lead into the library.
  loaded.ok = true;
  return loaded;
}

}  // namespace

const NloptLibrary* nloptLibrary(std::string& error) {
  // A local static is initialised once even when threads arrive together. A failed load is kept as
  // well, so later calls report the same error without trying again.
  static const Loaded loaded = load();
  if (!loaded.ok) {
    error = loaded.error;
    return nullptr;
  }
  return &loaded.library;
}

// Codes outside the list, 0 among them, get "NLOPT_UNKNOWN", so the result is never null.
const char* nloptResultName(int code) {
  switch (code) {
    case NLOPT_FAILURE:
      return "NLOPT_FAILURE";
    case NLOPT_INVALID_ARGS:
      return "NLOPT_INVALID_ARGS";
    case NLOPT_OUT_OF_MEMORY:
      return "NLOPT_OUT_OF_MEMORY";
    case NLOPT_ROUNDOFF_LIMITED:
      return "NLOPT_ROUNDOFF_LIMITED";
    case NLOPT_FORCED_STOP:
      return "NLOPT_FORCED_STOP";
    case NLOPT_SUCCESS:
      return "NLOPT_SUCCESS";
    case NLOPT_STOPVAL_REACHED:
      return "NLOPT_STOPVAL_REACHED";
    case NLOPT_FTOL_REACHED:
      return "NLOPT_FTOL_REACHED";
    case NLOPT_XTOL_REACHED:
      return "NLOPT_XTOL_REACHED";
    case NLOPT_MAXEVAL_REACHED:
      return "NLOPT_MAXEVAL_REACHED";
    case NLOPT_MAXTIME_REACHED:
      return "NLOPT_MAXTIME_REACHED";
    default:
      return "NLOPT_UNKNOWN";
  }
}

}  // namespace crtbeam::optimize
