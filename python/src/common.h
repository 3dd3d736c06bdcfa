// What the bindings share: the choice of system (Python or compiled), the
// trace target, and the release of the interpreter's lock around a run
// that calls no Python.
#ifndef VELQUOR_PYTHON_COMMON_H
#define VELQUOR_PYTHON_COMMON_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <velquor/velquor.hpp>

#include "systems.h"

namespace velquor::python {

// The system a caller passed: a Python function with its extra arguments,
// or (address != 0) a compiled function and its user data.
struct GivenSystem {
    py::object fun;
    py::tuple args;
    std::uintptr_t address = 0;
    std::uintptr_t user_data = 0;
    bool vectorized = false;

    [[nodiscard]] bool compiled() const { return address != 0; }
};

// The trace: none, a file opened here by name (closed on every path), or a
// Python callable that receives its text, whole lines at a time.
class TraceTarget {
public:
    explicit TraceTarget(const py::object& trace) {
        if (trace.is_none()) {
            return;
        }
        if (py::isinstance<py::str>(trace)) {
            const auto path = trace.cast<std::string>();
            file_.reset(std::fopen(path.c_str(), "w"));
            if (!file_) {
                throw py::value_error("Cannot open file: " + path + " for write");
            }
            return;
        }
        write_ = trace;
    }

    [[nodiscard]] bool calls_python() const { return !write_.is_none(); }

    template <class Settings>
    void apply(Settings& s) const {
        s.trace = file_.get();
        if (calls_python()) {
            s.trace_to = [write = write_](std::string_view text) {
                const py::gil_scoped_acquire lock;
                write(py::str(text.data(), text.size()));
            };
        }
    }

    // Closes the file; false when it did not take all of the trace.
    bool close() { return !file_ || std::fclose(file_.release()) == 0; }

private:
    struct Close {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Close> file_;
    py::object write_ = py::none();
};

// Runs run(system) with the system the caller gave; when nothing in the run
// calls Python (a compiled system, and calls_python false), without the
// interpreter's lock, so that other Python threads go on meanwhile.
template <class T, class Run>
auto with_system(const GivenSystem& given, int n, bool calls_python, Run&& run) {
    if (given.compiled()) {
        CompiledSystem<T> system(given.address, given.user_data, n);
        if (calls_python) {
            return run(system);
        }
        const py::gil_scoped_release unlocked;
        return run(system);
    }
    PythonSystem<T> system(given.fun, given.args, n, given.vectorized);
    return run(system);
}

// A copy of a NumPy vector as T values.
template <class T>
std::vector<T> vector_of(const py::handle& values);

// The settings a caller named into s; the absolute tolerances per component
// are kept in atol for the call. An unknown name is a TypeError.
template <class T>
void apply_settings(Settings<T>& s, const py::dict& settings, std::vector<T>& atol) {
    for (const auto& [key, value] : settings) {
        const auto name = py::cast<std::string>(key);
        if (name == "tolerance") {
            s.tolerance = py::cast<T>(value);
        } else if (name == "atol") {
            if (py::isinstance<py::array>(value) || py::isinstance<py::list>(value) ||
                py::isinstance<py::tuple>(value)) {
                atol = vector_of<T>(value);
                s.atol_components = atol;
            } else {
                s.atol = py::cast<T>(value);
            }
        } else if (name == "error_control") {
            s.error_control = py::cast<ErrorControl>(value);
        } else if (name == "first_step") {
            s.first_step = py::cast<T>(value);
        } else if (name == "max_step") {
            s.max_step = py::cast<T>(value);
        } else if (name == "hmin") {
            s.hmin = py::cast<T>(value);
        } else if (name == "max_steps") {
            s.max_steps = py::cast<int>(value);
        } else {
            throw py::type_error("got an unexpected keyword argument '" + name + "'");
        }
    }
}

// A copy of a NumPy vector as T values.
template <class T>
std::vector<T> vector_of(const py::handle& values) {
    const auto a = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(values);
    if (!a) {
        throw py::error_already_set();
    }
    return {a.data(), a.data() + a.size()};
}

// A NumPy copy of n values.
template <class T>
py::array_t<T> array_of(const T* values, std::size_t n) {
    py::array_t<T> a(static_cast<py::ssize_t>(n));
    if (n > 0) {
        std::memcpy(a.mutable_data(), values, sizeof(T) * n);
    }
    return a;
}

}  // namespace velquor::python

#endif  // VELQUOR_PYTHON_COMMON_H
