// The callables the integrator calls, made from what a Python caller passes:
// a Python function (called with a NumPy copy of the state) or the address
// of a compiled function with the C interface's signature. Both convert
// values only; the integration is the C++ interface's.
#ifndef VELQUOR_PYTHON_SYSTEMS_H
#define VELQUOR_PYTHON_SYSTEMS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velquor::python {

namespace py = pybind11;

// Raises the pending Python exception (a KeyboardInterrupt from Ctrl-C) as
// a C++ exception that travels through the integrator back to Python.
inline void check_signals() {
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
}

// A state handed to a Python function: a NumPy array with a copy of the n values,
// or of shape (n, 1) for a vectorized function. The array is reused while
// nothing but this object holds it (a function that keeps its argument gets
// a new one the next time).
template <class T>
class StateArray {
public:
    StateArray(int n, bool column) : n_(n), column_(column) {}

    const py::object& from(const T* y) {
        if (!array_ || Py_REFCNT(array_.ptr()) != 1) {
            array_ = column_ ? py::array_t<T>({py::ssize_t(n_), py::ssize_t(1)}) : py::array_t<T>(py::ssize_t(n_));
        }
        std::memcpy(data_of(array_), y, sizeof(T) * static_cast<std::size_t>(n_));
        return array_;
    }

private:
    int n_;
    bool column_;
    static void* data_of(const py::object& a) { return py::detail::array_proxy(a.ptr())->data; }
    py::object array_;  // null until the first call
};

// Writes the n values a Python function returned (an array, a list or a
// tuple, any sequence NumPy converts) to out, rounded to T; a wrong count
// is a ValueError naming `what`.
template <class T>
void values_from(const py::handle& result, int n, T* out, const char* what) {
    const auto count = static_cast<py::ssize_t>(n);
    PyObject* r = result.ptr();
    if (PyList_Check(r) || PyTuple_Check(r)) {
        const py::ssize_t size = PySequence_Fast_GET_SIZE(r);
        if (size == count) {
            PyObject** items = PySequence_Fast_ITEMS(r);
            for (py::ssize_t i = 0; i < count; ++i) {
                const double v = PyFloat_AsDouble(items[i]);
                if (v == -1.0 && PyErr_Occurred() != nullptr) {
                    throw py::error_already_set();
                }
                out[i] = static_cast<T>(v);
            }
            return;
        }
    }
    auto values = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(result);
    if (!values) {
        throw py::error_already_set();
    }
    if (values.size() != count) {
        throw py::value_error(std::string(what) + " returned " + std::to_string(values.size()) + " values where " +
                              std::to_string(n) + " are needed");
    }
    std::memcpy(out, values.data(), sizeof(T) * static_cast<std::size_t>(n));
}

// Calls fun(t, y, *args) with the interpreter's fast calling convention.
class Call {
public:
    Call(py::object fun, py::tuple args) : fun_(std::move(fun)), args_(std::move(args)) {
        stack_.resize(2 + args_.size());
        for (std::size_t i = 0; i < args_.size(); ++i) {
            stack_[2 + i] = args_[i].ptr();
        }
    }

    py::object operator()(double t, const py::handle& y) {
        const py::object time = py::float_(t);
        stack_[0] = time.ptr();
        stack_[1] = y.ptr();
        PyObject* r = PyObject_Vectorcall(fun_.ptr(), stack_.data(), stack_.size(), nullptr);
        if (r == nullptr) {
            throw py::error_already_set();
        }
        return py::reinterpret_steal<py::object>(r);
    }

private:
    py::object fun_;
    py::tuple args_;
    std::vector<PyObject*> stack_;
};

// A Python function as the system: dydx = fun(t, y, *args).
template <class T>
class PythonSystem {
public:
    PythonSystem(py::object fun, py::tuple args, int n, bool vectorized)
        : call_(std::move(fun), std::move(args)), n_(n), y_(n, vectorized) {}

    void operator()(T t, const T* y, T* dydx) {
        check_signals();
        const py::object r = call_(static_cast<double>(t), y_.from(y));
        values_from(r, n_, dydx, "fun");
    }

private:
    Call call_;
    int n_;
    StateArray<T> y_;
};

// A compiled function void f(T t, const T* y, T* dydx, void* user_data),
// called without the interpreter. It looks for a pending Ctrl-C after every
// signal_interval component evaluations (about a millisecond of work), taking
// the interpreter's lock for that moment only.
template <class T>
class CompiledSystem {
public:
    using Function = void (*)(T t, const T* y, T* dydx, void* user_data);
    static constexpr long signal_interval = 1L << 20;

    CompiledSystem(std::uintptr_t address, std::uintptr_t user_data, int n)
        : f_(reinterpret_cast<Function>(address)),         // NOLINT(performance-no-int-to-ptr): a caller's address
          user_data_(reinterpret_cast<void*>(user_data)),  // NOLINT(performance-no-int-to-ptr)
          n_(n < 1 ? 1 : n) {}

    void operator()(T t, const T* y, T* dydx) {
        f_(t, y, dydx, user_data_);
        if ((budget_ -= n_) <= 0) {
            budget_ = signal_interval;
            const py::gil_scoped_acquire lock;
            check_signals();
        }
    }

private:
    Function f_;
    void* user_data_;
    long n_;
    long budget_ = signal_interval;
};

}  // namespace velquor::python

#endif  // VELQUOR_PYTHON_SYSTEMS_H
