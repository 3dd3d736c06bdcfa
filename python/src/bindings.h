// The parts of the extension velquor._velquor, each in its own unit:
// module.cpp calls them in this order.
#ifndef VELQUOR_PYTHON_BINDINGS_H
#define VELQUOR_PYTHON_BINDINGS_H

#include <pybind11/pybind11.h>

namespace velquor::python {

// integrate(): the C++ interface's call, its settings, Result and samples.
void bind_integrate(pybind11::module_& m);
// solve(): what solve_ivp needs: tolerances, dense output, values at given
// points and events.
void bind_solve(pybind11::module_& m);
// Many integrations of one system at once.
void bind_ensemble(pybind11::module_& m);

}  // namespace velquor::python

#endif  // VELQUOR_PYTHON_BINDINGS_H
