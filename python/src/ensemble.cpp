// Many integrations of one system at once (bound by its own unit).
#include <pybind11/pybind11.h>

#include "bindings.h"

namespace velquor::python {

void bind_ensemble(pybind11::module_& /*m*/) {}

}  // namespace velquor::python
