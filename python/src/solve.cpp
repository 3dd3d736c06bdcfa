// solve(): what solve_ivp needs from the C++ interface.
#include <pybind11/pybind11.h>

#include "bindings.h"

namespace velquor::python {

void bind_solve(pybind11::module_& /*m*/) {}

}  // namespace velquor::python
