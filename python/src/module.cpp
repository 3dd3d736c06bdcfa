// The extension module velquor._velquor; the package velquor (velquor/*.py)
// is its Python face.
#include <pybind11/pybind11.h>

#include "bindings.h"

PYBIND11_MODULE(_velquor, m) {
    m.doc() = "Velquor's C++ interface for the Python package velquor";
    velquor::python::bind_integrate(m);
    velquor::python::bind_solve(m);
    velquor::python::bind_ensemble(m);
}
