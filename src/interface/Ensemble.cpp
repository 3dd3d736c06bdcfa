// Ensembles: the members of one system shape integrated by a pool of
// threads, each member by the C++ interface's integration in its thread's
// working memory, its outcome and state written to its own slot. The C
// interface's ensemble (CInterface.cpp) is this call with C callbacks.
#include <velquor/ensemble.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "interface/Run.h"

namespace velquor::detail {
namespace {

template <class T>
bool holds_rows(std::span<const T> values, int count, int width) {
    return values.size() == static_cast<std::size_t>(count) * static_cast<std::size_t>(width);
}

template <class T>
const char* call_error(MemberSystemRef<T> f, const Members<T>& m, const Settings<T>& s, int threads) {
    if (f.call == nullptr) {
        return "invalid argument: the system is null";
    }
    if (m.count < 0 || m.n < 0 || m.p < 0) {
        return "invalid argument: the member count, n or p is negative";
    }
    if (threads < 0) {
        return "invalid argument: threads is negative";
    }
    if (!holds_rows(std::span<const T>(m.y), m.count, m.n)) {
        return "invalid argument: y does not hold count rows of n values";
    }
    if (!holds_rows(m.params, m.count, m.p)) {
        return "invalid argument: params does not hold count rows of p values";
    }
    if ((!m.x1s.empty() && std::cmp_not_equal(m.x1s.size(), m.count)) ||
        (!m.x2s.empty() && std::cmp_not_equal(m.x2s.size(), m.count))) {
        return "invalid argument: x1s or x2s holds neither no value nor one per member";
    }
    if (s.trace != nullptr || s.trace_to || s.samples != nullptr || s.points != nullptr || s.solution != nullptr) {
        return "invalid argument: an ensemble takes no trace, samples, points or solution of the settings";
    }
    const std::size_t k = m.at.size();
    if (m.values.size() != static_cast<std::size_t>(m.count) * static_cast<std::size_t>(m.n) * k) {
        return "invalid argument: values does not hold count blocks of n rows of one value per point";
    }
    return nullptr;
}

// The system of one member: its parameters bound, its calls counted.
template <class T>
struct MemberCall {
    MemberSystemRef<T> f;
    const T* params;
    long calls = 0;

    static void call(void* context, T x, const T* y, T* dydx) {
        auto& c = *static_cast<MemberCall*>(context);
        ++c.calls;
        c.f.call(c.f.context, x, y, dydx, c.params);
    }
};

// What a thread owns: the working memory of one integration, and the last
// accepted point of the member it integrates, kept so that a member whose
// system throws still reports where it got to.
template <class T>
struct ThreadWork {
    Workspace<T> work;
    std::vector<T> last_y;
    T last_x = 0;
    T last_h = 0;
    // The settings with the thread's own recorder of the values at the
    // members' points, if they are asked for.
    Settings<T> settings;
    std::unique_ptr<Points<T>> points;

    ThreadWork(int n, const Settings<T>& s, std::span<const T> at)
        : work(n, static_cast<int>(std::min<std::size_t>(s.events.size(), INT_MAX))),
          last_y(static_cast<std::size_t>(n)),
          settings(s) {
        if (!at.empty()) {
            points = std::make_unique<Points<T>>(n, at);
            settings.points = points.get();
        }
    }

    static void observe(void* context, T x, const T* y, T h) {
        auto& t = *static_cast<ThreadWork*>(context);
        std::copy(y, y + t.last_y.size(), t.last_y.begin());
        t.last_x = x;
        t.last_h = h;
    }
};

// The text of the exception being handled.
std::string exception_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// The values at the points of the member just integrated into its block;
// NaN where it did not get to.
template <class T>
int copy_points(const Points<T>& points, std::span<T> block, int n) {
    const auto k = static_cast<std::size_t>(points.size());
    const int reached = points.reached();
    for (int c = 0; c < n; ++c) {
        for (int j = 0; j < points.size(); ++j) {
            block[static_cast<std::size_t>(c) * k + static_cast<std::size_t>(j)] =
                j < reached ? points.y(c, j) : std::numeric_limits<T>::quiet_NaN();
        }
    }
    return reached;
}

template <class T>
void integrate_member(ThreadWork<T>& t, MemberSystemRef<T> f, const Members<T>& m, std::size_t i, T x1, T x2,
                      Member<T>& out) {
    const Settings<T>& s = t.settings;
    const auto n = static_cast<std::size_t>(m.n);
    T* const y = m.y.data() + i * n;
    const T* const params = m.p > 0 ? m.params.data() + i * static_cast<std::size_t>(m.p) : nullptr;
    const T start = m.x1s.empty() ? x1 : m.x1s[i];
    const T end = m.x2s.empty() ? x2 : m.x2s[i];
    MemberCall<T> call{f, params};
    t.last_x = start;
    t.last_h = 0;
    std::copy(y, y + n, t.last_y.begin());
    try {
        out.result = integrate_in(t.work, SystemRef<T>{&call, &MemberCall<T>::call}, m.n, y, start, end, s,
                                  ObserverRef<T>{&t, &ThreadWork<T>::observe});
        if (t.points) {
            const std::size_t size = n * static_cast<std::size_t>(t.points->size());
            out.points_reached = copy_points(*t.points, m.values.subspan(i * size, size), m.n);
        }
    } catch (...) {
        if (t.points) {
            const std::size_t size = n * static_cast<std::size_t>(t.points->size());
            std::fill_n(m.values.begin() + static_cast<std::ptrdiff_t>(i * size), size,
                        std::numeric_limits<T>::quiet_NaN());
        }
        Result<T> r;
        r.status = Status::system_error;
        r.message = message(r.status);
        r.x = t.last_x;
        r.hdid = t.last_h;
        r.nfev = call.calls;
        out.result = r;
        std::copy(t.last_y.begin(), t.last_y.end(), y);
        try {
            out.error = exception_text();
        } catch (const std::bad_alloc&) {
            out.error.clear();  // the text did not fit in memory; the status still says what happened
        }
    }
}

template <class T>
EnsembleResult<T> ensemble_as(MemberSystemRef<T> f, const Members<T>& m, T x1, T x2, const Settings<T>& s,
                              int threads) {
    EnsembleResult<T> result;
    if (const char* invalid = call_error(f, m, s, threads)) {
        result.message = invalid;
        return result;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    const int asked = threads > 0 ? threads : static_cast<int>(std::max(hardware, 1U));
    const int used = std::max(1, std::min(asked, m.count));

    // Every thread's working memory before any member is integrated, so
    // that a shortage ends the call whatever the threads would have done.
    std::vector<std::unique_ptr<ThreadWork<T>>> work;
    try {
        result.members.resize(static_cast<std::size_t>(m.count));
        for (int k = 0; k < used; ++k) {
            work.push_back(std::make_unique<ThreadWork<T>>(m.n, s, m.at));
            if (!work.back()->work.ok()) {
                throw std::bad_alloc();
            }
        }
    } catch (const std::bad_alloc&) {
        result.members.clear();
        result.status = Status::out_of_memory;
        result.message = message(result.status);
        return result;
    }

    // Each thread takes the next member not yet taken until none is left.
    std::atomic<std::size_t> next{0};
    const auto count = static_cast<std::size_t>(m.count);
    const auto take_members = [&](ThreadWork<T>& t) {
        for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
             i = next.fetch_add(1, std::memory_order_relaxed)) {
            integrate_member(t, f, m, i, x1, x2, result.members[i]);
        }
    };
    int started = 1;  // the calling thread takes members too
    {
        std::vector<std::jthread> pool;
        try {
            pool.reserve(static_cast<std::size_t>(used - 1));
            for (int k = 1; k < used; ++k) {
                pool.emplace_back(take_members, std::ref(*work[static_cast<std::size_t>(k)]));
                ++started;
            }
        } catch (const std::system_error&) {
            // Fewer threads than asked: those running take every member.
        } catch (const std::bad_alloc&) {
        }
        take_members(*work[0]);
    }  // the pool joins here
    result.threads = started;

    result.status = Status::reached;
    for (const Member<T>& member : result.members) {
        if (!member.result.reached()) {
            if (result.failed == 0) {
                result.status = member.result.status;
            }
            ++result.failed;
        }
    }
    result.message = result.failed == 0 ? message(Status::reached) : "some members did not reach x2";
    return result;
}

}  // namespace

EnsembleResult<float> ensemble(MemberSystemRef<float> f, const Members<float>& members, float x1, float x2,
                               const Settings<float>& settings, int threads) {
    return ensemble_as(f, members, x1, x2, settings, threads);
}
EnsembleResult<double> ensemble(MemberSystemRef<double> f, const Members<double>& members, double x1, double x2,
                                const Settings<double>& settings, int threads) {
    return ensemble_as(f, members, x1, x2, settings, threads);
}

}  // namespace velquor::detail
