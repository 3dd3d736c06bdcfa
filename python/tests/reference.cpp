// The C++ interface's results for the Python package's tests to compare bit
// for bit: the Lorenz system from (1, 1, 1) over [0, x2] (backward for
// x2 < 0), with values at the points x2 k / 10 for k = 0 ... 10, the event y[2] = 25 either
// way and the end state, every value in hexadecimal (%a).
//
//     velquor_python_reference float|double RTOL ATOL X2
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <velquor/velquor.hpp>

namespace {

template <class T>
void print_state(const char* what, T x, const T* y) {
    std::printf("%s %a %a %a %a\n", what, static_cast<double>(x), static_cast<double>(y[0]), static_cast<double>(y[1]),
                static_cast<double>(y[2]));
}

template <class T>
int run(double rtol, double atol, double x2) {
    const auto lorenz = [](T /*x*/, const T* y, T* dydx) {
        const T sigma = 10;
        const T rho = 28;
        const T beta = T(8) / T(3);
        dydx[0] = sigma * (y[1] - y[0]);
        dydx[1] = y[0] * (rho - y[2]) - y[1];
        dydx[2] = y[0] * y[1] - beta * y[2];
    };
    std::vector<T> xs;
    for (int k = 0; k <= 10; ++k) {
        xs.push_back(static_cast<T>(x2 * k / 10));
    }
    velquor::Points<T> points(3, std::span<const T>(xs));
    velquor::Settings<T> s{.tolerance = static_cast<T>(rtol), .points = &points};
    s.atol = static_cast<T>(atol);
    s.events.push_back({[](T /*x*/, const T* y) { return y[2] - T(25); }, velquor::Direction::both, 0});
    std::vector<T> y = {1, 1, 1};
    const velquor::Result<T> r = velquor::integrate(lorenz, y, T(0), static_cast<T>(x2), s);
    std::printf("status %d\nnfev %ld\n", static_cast<int>(r.status), r.nfev);
    std::vector<T> at(3);
    for (int j = 0; j < points.reached(); ++j) {
        for (int i = 0; i < 3; ++i) {
            at[static_cast<std::size_t>(i)] = points.y(i, j);
        }
        print_state("point", points.x(j), at.data());
    }
    for (const velquor::Occurrence<T>& o : r.events) {
        print_state("event", o.x, o.y.data());
    }
    print_state("end", r.x, y.data());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "Usage: velquor_python_reference float|double RTOL ATOL X2\n");
        return 2;
    }
    const double rtol = std::strtod(argv[2], nullptr);
    const double atol = std::strtod(argv[3], nullptr);
    const double x2 = std::strtod(argv[4], nullptr);
    return std::strcmp(argv[1], "float") == 0 ? run<float>(rtol, atol, x2) : run<double>(rtol, atol, x2);
}
