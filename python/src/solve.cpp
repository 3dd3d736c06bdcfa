// solve(): what solve_ivp needs from the C++ interface, in one call: the
// tolerances, the first and largest step, the points of every accepted step
// or values at given points, the dense solution and events. Everything
// numeric is the C++ interface's; this unit converts arrays and results.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <velquor/velquor.hpp>

#include "bindings.h"
#include "common.h"

namespace velquor::python {
namespace {

// An event function g(t, y, *args) of Python as the integrator calls it;
// copies share one state array.
template <class T>
class PythonEvent {
public:
    PythonEvent(py::object g, py::tuple args, int n)
        : shared_(std::make_shared<Shared>(Shared{Call(std::move(g), std::move(args)), StateArray<T>(n, false)})) {}

    T operator()(T x, const T* y) const {
        check_signals();
        const py::object r = shared_->call(static_cast<double>(x), shared_->y.from(y));
        const double v = PyFloat_AsDouble(r.ptr());
        if (v == -1.0 && PyErr_Occurred() != nullptr) {
            throw py::error_already_set();
        }
        return static_cast<T>(v);
    }

private:
    struct Shared {
        Call call;
        StateArray<T> y;
    };
    std::shared_ptr<Shared> shared_;
};

// The n x m array of m states stored one after the other, which it takes
// over without a copy: the transpose of the m x n array they form (as
// SciPy's y is).
template <class T>
py::array columns(std::vector<T>&& states, std::size_t n, std::size_t m) {
    auto owned = std::make_unique<std::vector<T>>(std::move(states));
    const T* data = owned->data();
    const py::capsule free_when_done(owned.get(), [](void* p) { delete static_cast<std::vector<T>*>(p); });
    static_cast<void>(owned.release());  // the capsule frees it from here on
    const py::array_t<T> rows({static_cast<py::ssize_t>(m), static_cast<py::ssize_t>(n)}, data, free_when_done);
    return rows.attr("T");
}

template <class T>
py::dict solve_as(const GivenSystem& given, const py::array& y0, double x1, double x2, const py::dict& settings,
                  const py::object& t_eval, bool dense, const py::list& events, const py::object& trace,
                  bool record_steps) {
    std::vector<T> y = vector_of<T>(y0);
    const int n = static_cast<int>(y.size());
    const auto un = y.size();
    Settings<T> s;
    std::vector<T> atol;
    apply_settings(s, settings, atol);
    TraceTarget target(trace);
    target.apply(s);
    std::optional<Points<T>> points;
    if (!t_eval.is_none()) {
        const std::vector<T> xs = vector_of<T>(t_eval);
        points.emplace(n, std::span<const T>(xs));
        s.points = &*points;
    }
    auto solution = dense ? std::make_shared<Solution<T>>() : nullptr;
    s.solution = solution.get();
    for (const auto& e : events) {
        const auto entry = py::reinterpret_borrow<py::tuple>(e);
        s.events.push_back(
            Event<T>{PythonEvent<T>(entry[0], entry[1], n), py::cast<Direction>(entry[2]), py::cast<int>(entry[3])});
    }
    std::vector<T> step_x;
    std::vector<T> step_y;
    // Every accepted step's end (and the start, and a terminal event), as the observer sees them.
    auto record = [&](T x, const T* state, T /*h*/) {
        step_x.push_back(x);
        step_y.insert(step_y.end(), state, state + n);
    };
    const bool calls_python = target.calls_python() || !s.events.empty();
    const Result<T> r = with_system<T>(given, n, calls_python, [&](auto& system) {
        if (record_steps) {
            return integrate(system, y, static_cast<T>(x1), static_cast<T>(x2), s, record);
        }
        return integrate(system, y, static_cast<T>(x1), static_cast<T>(x2), s);
    });
    const bool closed = target.close();

    py::dict out;
    out["status"] = r.status;
    out["message"] = r.message;
    out["x"] = static_cast<double>(r.x);
    out["nfev"] = r.nfev;
    out["trace_lost"] = r.trace_lost || !closed;
    out["nok"] = r.nok;
    out["nbad"] = r.nbad;
    out["event"] = r.event;
    out["tolerance_raised"] = r.tolerance_raised;
    out["warning"] = r.warning;
    out["y_end"] = array_of(y.data(), un);
    if (points) {
        const auto reached = static_cast<std::size_t>(points->reached());
        std::vector<T> values(reached * un);
        for (std::size_t j = 0; j < reached; ++j) {
            for (std::size_t i = 0; i < un; ++i) {
                values[j * un + i] = points->y(static_cast<int>(i), static_cast<int>(j));
            }
        }
        out["t"] = array_of(points->xs().data(), reached);
        out["y"] = columns(std::move(values), un, reached);
    } else {
        out["t"] = array_of(step_x.data(), step_x.size());
        out["y"] = columns(std::move(step_y), un, step_x.size());
    }
    py::list occurrences;
    for (const Occurrence<T>& o : r.events) {
        occurrences.append(py::make_tuple(o.event, static_cast<double>(o.x), array_of(o.y.data(), o.y.size())));
    }
    out["events"] = occurrences;
    out["solution"] = solution ? py::cast(solution) : py::none();
    return out;
}

template <class T>
void bind_solution(py::module_& m, const char* name) {
    py::class_<Solution<T>, std::shared_ptr<Solution<T>>>(m, name, "The dense solution of one call.")
        .def_property_readonly("x_start", &Solution<T>::x_start)
        .def_property_readonly("x_end", &Solution<T>::x_end)
        .def_property_readonly("steps", &Solution<T>::steps)
        .def_property_readonly("xs",
                               [](Solution<T>& s) {
                                   const auto& x = s.storage().x;
                                   return array_of(x.data(), x.size());
                               })
        // The states at the points xs as an n x len(xs) array; a point outside the interval is a ValueError.
        .def("__call__", [](const Solution<T>& s, const py::array& at) {
            const std::vector<T> xs = vector_of<T>(at);
            const auto n = static_cast<std::size_t>(s.equations());
            std::vector<T> values(n * xs.size());
            for (std::size_t j = 0; j < xs.size(); ++j) {
                if (!s(xs[j], std::span<T>(values.data() + j * n, n))) {
                    throw py::value_error(
                        "t = " + py::repr(py::float_(static_cast<double>(xs[j]))).cast<std::string>() +
                        " lies outside the interval of the solution");
                }
            }
            return columns(std::move(values), n, xs.size());
        });
}

}  // namespace

void bind_solve(py::module_& m) {
    py::enum_<ErrorControl>(m, "ErrorControl", "How the error of a step is measured.")
        .value("tolerances", ErrorControl::tolerances)
        .value("step_scaled", ErrorControl::step_scaled);
    py::enum_<Direction>(m, "Direction", "Which sign changes of an event function count.")
        .value("falling", Direction::falling)
        .value("both", Direction::both)
        .value("rising", Direction::rising);
    bind_solution<float>(m, "Solution32");
    bind_solution<double>(m, "Solution64");
    m.def(
        "solve",
        [](const py::object& fun, const py::tuple& args, std::uintptr_t address, std::uintptr_t user_data,
           bool vectorized, const py::array& y0, double x1, double x2, const py::dict& settings,
           const py::object& t_eval, bool dense, const py::list& events, const py::object& trace, bool record_steps,
           bool single) {
            const GivenSystem given{fun, args, address, user_data, vectorized};
            return single ? solve_as<float>(given, y0, x1, x2, settings, t_eval, dense, events, trace, record_steps)
                          : solve_as<double>(given, y0, x1, x2, settings, t_eval, dense, events, trace, record_steps);
        },
        "One integration with everything solve_ivp reports; velquor.solve_ivp is its Python face.");
}

}  // namespace velquor::python
