// ensemble(): the C++ ensemble call for NumPy arrays of members, with a
// compiled system (run on a pool of threads without the interpreter's
// lock) or a Python one (run in the calling thread, which holds the lock).
// Everything numeric is the C++ interface's; this unit converts arrays and
// results, and stops every member promptly on Ctrl-C.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <velquor/ensemble.hpp>
#include <velquor/velquor.hpp>

#include "bindings.h"
#include "common.h"
#include "systems.h"

namespace velquor::python {
namespace {

// The members' system was asked to stop: every member still running ends
// at its next call of the system.
struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("interrupted") {}
};

// A request to stop (Ctrl-C, or any exception that is not an Exception,
// such as SystemExit) seen by one member: every member stops, and the
// request is raised again once the call is over.
class StopRequest {
public:
    [[nodiscard]] bool requested() const { return requested_.load(std::memory_order_relaxed); }

    // Holds the pending Python error (the interpreter's lock held) and stops.
    [[noreturn]] void request(py::error_already_set&& e) {
        if (!requested_.exchange(true)) {
            error_.emplace(std::move(e));
        }
        throw Stopped();
    }

    void raise_if_requested() {
        if (error_) {
            py::error_already_set e = std::move(*error_);
            error_.reset();
            throw e;
        }
    }

private:
    std::atomic<bool> requested_{false};
    std::optional<py::error_already_set> error_;
};

// Whether a Python error is one that stops the whole call.
bool stops_everything(const py::error_already_set& e) {
    return PyErr_GivenExceptionMatches(e.type().ptr(), PyExc_Exception) == 0;
}

// A compiled member system void f(T t, const T* y, T* dydx, const T* params,
// void* user_data), called with user_data NULL. The calling thread, which
// the interpreter delivers signals to, looks for a pending Ctrl-C after
// about every million component evaluations, taking the interpreter's lock
// for that moment only.
template <class T>
class CompiledMembers {
public:
    using Function = void (*)(T t, const T* y, T* dydx, const T* params, void* user_data);
    static constexpr long signal_interval = 1L << 20;

    CompiledMembers(std::uintptr_t address, int n, StopRequest& stop)
        : f_(reinterpret_cast<Function>(address)),  // NOLINT(performance-no-int-to-ptr): a caller's address
          n_(n < 1 ? 1 : n),
          stop_(&stop),
          caller_(std::this_thread::get_id()) {}

    void operator()(T t, const T* y, T* dydx, const T* params) const {
        if (stop_->requested()) {
            throw Stopped();
        }
        f_(t, y, dydx, params, nullptr);
        thread_local long budget = signal_interval;
        if ((budget -= n_) <= 0) {
            budget = signal_interval;
            if (std::this_thread::get_id() == caller_) {
                const py::gil_scoped_acquire lock;
                if (PyErr_CheckSignals() != 0) {
                    stop_->request(py::error_already_set());
                }
            }
        }
    }

private:
    Function f_;
    long n_;
    StopRequest* stop_;
    std::thread::id caller_;
};

// A Python member system dydx = fun(t, y, params), in the calling thread
// with the interpreter's lock held. An exception it raises ends its member
// with the text "TypeName: message"; Ctrl-C stops every member.
template <class T>
class PythonMembers {
public:
    PythonMembers(py::object fun, int n, int p, StopRequest& stop)
        : call_(std::move(fun)), n_(n), p_(p), y_(n, false), stop_(&stop) {}

    void operator()(T t, const T* y, T* dydx, const T* params) {
        if (stop_->requested()) {
            throw Stopped();
        }
        try {
            check_signals();
            if (params != last_params_ || params_.is_none()) {
                params_ = array_of(params, static_cast<std::size_t>(p_));
                last_params_ = params;
            }
            const py::object r = call_(static_cast<double>(t), y_.from(y), params_);
            values_from(r, n_, dydx, "fun");
        } catch (py::error_already_set& e) {
            if (stops_everything(e)) {
                stop_->request(std::move(e));
            }
            const std::string type = py::str(e.type().attr("__name__"));
            const std::string text = py::str(e.value());
            throw std::runtime_error(type + ": " + text);
        }
    }

private:
    // fun(t, y, params) with the interpreter's fast calling convention.
    class CallWithParams {
    public:
        explicit CallWithParams(py::object fun) : fun_(std::move(fun)) {}

        py::object operator()(double t, const py::handle& y, const py::handle& params) {
            const py::object time = py::float_(t);
            PyObject* stack[] = {time.ptr(), y.ptr(), params.ptr()};
            PyObject* r = PyObject_Vectorcall(fun_.ptr(), stack, 3, nullptr);
            if (r == nullptr) {
                throw py::error_already_set();
            }
            return py::reinterpret_steal<py::object>(r);
        }

    private:
        py::object fun_;
    };

    CallWithParams call_;
    int n_;
    int p_;
    StateArray<T> y_;
    StopRequest* stop_;
    const T* last_params_ = nullptr;
    py::object params_ = py::none();
};

template <class T>
using Array = py::array_t<T, py::array::c_style | py::array::forcecast>;

template <class T>
std::span<T> span_of(Array<T>& a) {
    return {a.mutable_data(), static_cast<std::size_t>(a.size())};
}

// The members' outcomes as arrays, member by member.
template <class T>
py::dict outcome(const EnsembleResult<T>& r, Array<T>& y, std::optional<Array<T>>& values) {
    const auto m = static_cast<py::ssize_t>(r.members.size());
    py::array_t<int> status(m);
    py::array_t<double> x(m);
    py::array_t<double> hdid(m);
    py::array_t<double> hnext(m);
    py::array_t<int> nok(m);
    py::array_t<int> nbad(m);
    py::array_t<long> nfev(m);
    py::array_t<int> reached(m);
    py::array_t<bool> raised(m);
    py::list messages;
    py::list errors;
    for (py::ssize_t i = 0; i < m; ++i) {
        const Member<T>& member = r.members[static_cast<std::size_t>(i)];
        const Result<T>& res = member.result;
        status.mutable_at(i) = static_cast<int>(res.status);
        x.mutable_at(i) = static_cast<double>(res.x);
        hdid.mutable_at(i) = static_cast<double>(res.hdid);
        hnext.mutable_at(i) = static_cast<double>(res.hnext);
        nok.mutable_at(i) = res.nok;
        nbad.mutable_at(i) = res.nbad;
        nfev.mutable_at(i) = res.nfev;
        reached.mutable_at(i) = member.points_reached;
        raised.mutable_at(i) = res.tolerance_raised;
        messages.append(py::str(res.message));
        errors.append(py::str(member.error));
    }
    py::dict out;
    out["status"] = status;
    out["x"] = x;
    out["hdid"] = hdid;
    out["hnext"] = hnext;
    out["nok"] = nok;
    out["nbad"] = nbad;
    out["nfev"] = nfev;
    out["points_reached"] = reached;
    out["tolerance_raised"] = raised;
    out["message"] = messages;
    out["error"] = errors;
    out["y"] = y;
    out["values"] = values ? py::object(*values) : py::object(py::none());
    out["threads"] = r.threads;
    return out;
}

// One ensemble call. y0s (m, n) and params (m, p) are copied; x1s, x2s
// (m values) or None; at: the points of the values asked for, or None.
template <class T>
py::dict ensemble_as(const py::object& fun, std::uintptr_t address, const py::array& y0s, const py::object& params,
                     double x1, double x2, const py::object& x1s, const py::object& x2s, const py::dict& settings,
                     const py::object& at, int threads) {
    Array<T> y = Array<T>::ensure(y0s);
    if (!y || y.ndim() != 2) {
        throw py::value_error("y0s must be a two-dimensional array (members, equations)");
    }
    y = Array<T>(py::array(y).attr("copy")());  // the caller's array stays as it is
    const auto m = static_cast<int>(y.shape(0));
    const auto n = static_cast<int>(y.shape(1));
    Array<T> p = params.is_none() ? Array<T>(std::vector<py::ssize_t>{m, 0}) : Array<T>::ensure(params);
    if (!p || p.ndim() != 2 || p.shape(0) != m) {
        throw py::value_error("params must be a two-dimensional array with a row per member");
    }
    const int np = static_cast<int>(p.shape(1));
    std::optional<Array<T>> starts;
    std::optional<Array<T>> ends;
    if (!x1s.is_none()) {
        starts = Array<T>::ensure(x1s);
    }
    if (!x2s.is_none()) {
        ends = Array<T>::ensure(x2s);
    }
    Settings<T> s;
    std::vector<T> atol;
    apply_settings(s, settings, atol);
    std::optional<Array<T>> points;
    std::optional<Array<T>> values;
    if (!at.is_none()) {
        points = Array<T>::ensure(at);
        values = Array<T>(std::vector<py::ssize_t>{m, n, static_cast<py::ssize_t>(points->size())});
    }

    Members<T> members{.count = m, .n = n, .y = span_of(y), .p = np};
    members.params = std::span<const T>(p.data(), static_cast<std::size_t>(p.size()));
    if (starts) {
        members.x1s = std::span<const T>(starts->data(), static_cast<std::size_t>(starts->size()));
    }
    if (ends) {
        members.x2s = std::span<const T>(ends->data(), static_cast<std::size_t>(ends->size()));
    }
    if (points) {
        members.at = std::span<const T>(points->data(), static_cast<std::size_t>(points->size()));
        members.values = span_of(*values);
    }

    StopRequest stop;
    EnsembleResult<T> r;
    if (address != 0) {
        const CompiledMembers<T> system(address, n, stop);
        const py::gil_scoped_release unlocked;
        r = ensemble(system, members, static_cast<T>(x1), static_cast<T>(x2), s, threads);
    } else {
        // A Python system runs in this thread alone: it holds the lock.
        PythonMembers<T> system(fun, n, np, stop);
        r = ensemble(system, members, static_cast<T>(x1), static_cast<T>(x2), s, 1);
    }
    stop.raise_if_requested();
    if (r.status == Status::invalid_argument && r.members.empty()) {
        throw py::value_error(r.message);
    }
    if (r.status == Status::out_of_memory && r.members.empty()) {
        PyErr_SetString(PyExc_MemoryError, r.message);
        throw py::error_already_set();
    }
    return outcome(r, y, values);
}

}  // namespace

void bind_ensemble(py::module_& m) {
    m.def(
        "ensemble",
        [](const py::object& fun, std::uintptr_t address, const py::array& y0s, const py::object& params, double x1,
           double x2, const py::object& x1s, const py::object& x2s, const py::dict& settings, const py::object& at,
           int threads, bool single) {
            return single ? ensemble_as<float>(fun, address, y0s, params, x1, x2, x1s, x2s, settings, at, threads)
                          : ensemble_as<double>(fun, address, y0s, params, x1, x2, x1s, x2s, settings, at, threads);
        },
        py::arg("fun"), py::arg("address"), py::arg("y0s"), py::arg("params"), py::arg("x1"), py::arg("x2"),
        py::arg("x1s"), py::arg("x2s"), py::arg("settings"), py::arg("at"), py::arg("threads"), py::arg("single"),
        "The C++ ensemble call over NumPy arrays of members (velquor.ensemble is its Python face).");
}

}  // namespace velquor::python
