// integrate(): the C++ interface's call as it is, for float and double
// states: the settings by name, the Result, the samples and the observer.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <velquor/velquor.hpp>

#include "bindings.h"
#include "common.h"

namespace velquor::python {
namespace {

// The observer: observer(x, y, h) with a NumPy copy of the state.
template <class T>
class PythonObserver {
public:
    PythonObserver(py::object observer, int n) : observer_(std::move(observer)), n_(n) {}

    // Every call allocates new arrays through array_of, so Python code may keep the state it
    // receives after the step. The call needs the interpreter's lock, which integrate_as makes
    // sure of by counting an observer in calls_python.
    void operator()(T x, const T* y, T h) const {
        observer_(static_cast<double>(x), array_of(y, static_cast<std::size_t>(n_)), static_cast<double>(h));
    }

private:
    py::object observer_;
    int n_;
};

// The observer that also gets the derivative: observer(x, y, dydx, h).
template <class T>
class PythonDerivativeObserver {
public:
    PythonDerivativeObserver(py::object observer, int n) : observer_(std::move(observer)), n_(n) {}

    void operator()(T x, const T* y, const T* dydx, T h) const {
        const auto n = static_cast<std::size_t>(n_);
        observer_(static_cast<double>(x), array_of(y, n), array_of(dydx, n), static_cast<double>(h));
    }

private:
    py::object observer_;
    int n_;
};

// One integration in T, float or double. The trace target, tolerances and samples are locals
// declared ahead of the run because the settings refer to them while it lasts; their results are
// read only after with_system returns.
template <class T>
py::dict integrate_as(const GivenSystem& given, const py::array& y0, double x1, double x2, const py::dict& settings,
                      const py::object& trace, int sample_capacity, double sample_spacing, const py::object& observer,
                      bool with_derivative) {
    // A flattened copy in row order, so a 2 x 3 y0 becomes six components. The run works on this
    // copy and the caller's array stays as it is.
    std::vector<T> y = vector_of<T>(y0);
    const int n = static_cast<int>(y.size());
    Settings<T> s;
    std::vector<T> atol;
    apply_settings(s, settings, atol);
    TraceTarget target(trace);
    target.apply(s);
    std::optional<Samples<T>> samples;
    // A negative capacity means no samples, and the three samples entries are then missing from
    // the dict. Zero still makes a Samples object.
    if (sample_capacity >= 0) {
        samples.emplace(n, sample_capacity, static_cast<T>(sample_spacing));
        s.samples = &*samples;
    }
    // An observer is Python code even when the system is compiled. Left out here, with_system
    // would release the lock and the observer would run without it.
    const bool calls_python = target.calls_python() || !observer.is_none();
    // The lambda is generic because with_system passes either a CompiledSystem or a PythonSystem.
    // An observer of None takes the plain call, whatever with_derivative says.
    const Result<T> r = with_system<T>(given, n, calls_python, [&](auto& system) {
        if (observer.is_none()) {
            return integrate(system, y, static_cast<T>(x1), static_cast<T>(x2), s);
        }
        if (with_derivative) {
            return integrate(system, y, static_cast<T>(x1), static_cast<T>(x2), s,
                             PythonDerivativeObserver<T>(observer, n));
        }
        return integrate(system, y, static_cast<T>(x1), static_cast<T>(x2), s, PythonObserver<T>(observer, n));
    });
    // Closed before the dict is built, since buffered text may fail to reach the file only at
    // fclose; that failure also counts as trace_lost.
    const bool closed = target.close();
    py::dict out;
    out["status"] = r.status;
    out["message"] = r.message;
    out["x"] = static_cast<double>(r.x);
    out["hdid"] = static_cast<double>(r.hdid);
    out["hnext"] = static_cast<double>(r.hnext);
    out["nok"] = r.nok;
    out["nbad"] = r.nbad;
    out["nfev"] = r.nfev;
    out["trace_lost"] = r.trace_lost || !closed;
    out["tolerance_raised"] = r.tolerance_raised;
    out["warning"] = r.warning;
    // The state keeps the type T, while x, hdid and hnext are widened to double for both types.
    out["y"] = array_of(y.data(), y.size());
    if (samples) {
        const auto count = static_cast<std::size_t>(samples->size());
        out["samples_x"] = array_of(samples->xs().data(), count);
        // One row per component and one column per sample: with n = 3 and 5 samples the array is 3
        // x 5, and v(2, 4) is the last component at the last of samples_x.
        py::array_t<T> values({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(count)});
        auto v = values.template mutable_unchecked<2>();
        for (int i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < count; ++j) {
                v(i, static_cast<py::ssize_t>(j)) = samples->y(i, static_cast<int>(j));
            }
        }
        out["samples_y"] = values;
        out["samples_filled"] = samples->filled();
    }
    return out;
}

}  // namespace

void bind_integrate(py::module_& m) {
    // The status entry of the result dicts, those of solve() included, is converted through this
    // registration, so it must exist before either is called.
    py::enum_<Status>(m, "Status", "How an integration ended.")
        .value("reached", Status::reached)
        .value("step_underflow", Status::step_underflow)
        .value("step_below_hmin", Status::step_below_hmin)
        .value("step_limit", Status::step_limit)
        .value("non_finite_state", Status::non_finite_state)
        .value("out_of_memory", Status::out_of_memory)
        .value("invalid_argument", Status::invalid_argument)
        .value("event", Status::event)
        .value("system_error", Status::system_error);
    m.def(
        "status_message", [](Status s) { return message(s); }, "The text of a status.");

    // No argument names or defaults are registered, so Python must pass all fifteen arguments by
    // position, in this order.
    m.def(
        "integrate",
        [](const py::object& fun, const py::tuple& args, std::uintptr_t address, std::uintptr_t user_data,
           bool vectorized, const py::array& y0, double x1, double x2, const py::dict& settings,
           const py::object& trace, int sample_capacity, double sample_spacing, const py::object& observer,
           bool with_derivative, bool single) {
            const GivenSystem given{fun, args, address, user_data, vectorized};
            return single ? integrate_as<float>(given, y0, x1, x2, settings, trace, sample_capacity, sample_spacing,
                                                observer, with_derivative)
                          : integrate_as<double>(given, y0, x1, x2, settings, trace, sample_capacity, sample_spacing,
                                                 observer, with_derivative);
        },
        "The C++ interface's integrate(); velquor.integrate is its Python face.");
}

}  // namespace velquor::python
