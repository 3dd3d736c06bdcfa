// Events, located on the dense output, against their exact times:
// - a ball dropped from 10 m (y'' = -9.81), each impact a terminal event
//   (its height falling through 0), restarted from the state there with the
//   velocity reversed and scaled by 0.8, five times; the exact impacts come
//   from the velocities, t1 = sqrt(2 h / g) and then 2 v / g per flight;
// - y'' = -y from (1, 0) over [0, 10]: its zero crossings either way,
//   events that do not end the call, at (2k + 1) pi / 2;
// - y' = y^2 from y(0) = 1, which blows up at x = 1, stopped where
//   y rises through 1e6, at x = 1 - 1e-6.
//
// The output is the same bytes wherever the program is built: the
// integrator and its event location round every value they store and
// nothing else; the exact values here are products, quotients, sums and a
// square root, each rounded once by IEEE arithmetic (no product is added, so
// no compiler can fuse one into a multiply-add); and numbers are printed by
// std::to_chars, which the C++ standard defines exactly (the shortest text
// that reads back as the same double), whatever the C library.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include <velquor/velquor.hpp>

namespace {

// The shortest decimal text that reads back as v.
std::string shortest(double v) {
    char text[32];
    char* const end = std::to_chars(text, text + sizeof text, v).ptr;
    return {text, end};
}

// |v| with two significant digits, for a difference from an exact value.
std::string difference(double v) {
    char text[32];
    char* const end = std::to_chars(text, text + sizeof text, std::fabs(v), std::chars_format::scientific, 1).ptr;
    return {text, end};
}

constexpr double gravity = 9.81;
constexpr double drop_height = 10.0;
constexpr double restitution = 0.8;
constexpr int bounces = 5;

// The ball: a terminal event at each impact, then a new call from there.
bool bouncing_ball(std::string& out) {
    const auto ball = [](double /*x*/, const double* y, double* dydx) {
        dydx[0] = y[1];
        dydx[1] = -gravity;
    };
    velquor::Settings<double> settings{.tolerance = 1e-10, .atol = 1e-10};
    settings.events.push_back({.g = [](double /*x*/, const double* y) { return y[0]; },
                               .direction = velquor::Direction::falling,
                               .terminal = 1});
    std::vector<double> y = {drop_height, 0.0};
    double x = 0;
    double exact_x = std::sqrt(2 * drop_height / gravity);
    double exact_speed = gravity * exact_x;
    out += "bouncing ball: impact x, velocity; exact x, difference\n";
    for (int k = 1; k <= bounces; ++k) {
        const velquor::Result<double> r = velquor::integrate(ball, y, x, 100.0, settings);
        if (r.status != velquor::Status::event) {
            std::fprintf(stderr, "ball: %s at x = %g\n", r.message, r.x);
            return false;
        }
        out += std::to_string(k) + ": " + shortest(r.x) + ' ' + shortest(y[1]) + "; " + shortest(exact_x) + ' ' +
               difference(r.x - exact_x) + " (" + std::to_string(r.nok + r.nbad) + " steps)\n";
        x = r.x;
        y = {0.0, -restitution * y[1]};
        exact_speed *= restitution;
        exact_x += 2 * exact_speed / gravity;
    }
    return true;
}

// The oscillator's zero crossings, recorded without ending the call.
bool zero_crossings(std::string& out) {
    const auto oscillator = [](double /*x*/, const double* y, double* dydx) {
        dydx[0] = y[1];
        dydx[1] = -y[0];
    };
    velquor::Settings<double> settings{.tolerance = 1e-10, .atol = 1e-10};
    settings.events.push_back({.g = [](double /*x*/, const double* y) { return y[0]; }});
    std::vector<double> y = {1.0, 0.0};
    const velquor::Result<double> r = velquor::integrate(oscillator, y, 0.0, 10.0, settings);
    if (!r.reached()) {
        std::fprintf(stderr, "oscillator: %s at x = %g\n", r.message, r.x);
        return false;
    }
    out += "y'' = -y from (1, 0): zero crossings x, y'; exact x, difference\n";
    for (std::size_t k = 0; k < r.events.size(); ++k) {
        const velquor::Occurrence<double>& e = r.events[k];
        const double exact_x = static_cast<double>(2 * k + 1) * (std::numbers::pi / 2);
        out += (e.y[1] < 0 ? "falling " : "rising ") + shortest(e.x) + ' ' + shortest(e.y[1]) + "; " +
               shortest(exact_x) + ' ' + difference(e.x - exact_x) + '\n';
    }
    out += std::to_string(r.events.size()) + " crossings, " + std::to_string(r.nok + r.nbad) + " steps, " +
           std::to_string(r.nfev) + " evaluations\n";
    return true;
}

// y' = y^2 stopped at y = 1e6.
bool blow_up(std::string& out) {
    const auto square = [](double /*x*/, const double* y, double* dydx) { dydx[0] = y[0] * y[0]; };
    velquor::Settings<double> settings{.tolerance = 1e-10, .atol = 1e-10};
    settings.events.push_back({.g = [](double /*x*/, const double* y) { return y[0] - 1e6; },
                               .direction = velquor::Direction::rising,
                               .terminal = 1});
    std::vector<double> y = {1.0};
    const velquor::Result<double> r = velquor::integrate(square, y, 0.0, 2.0, settings);
    if (r.status != velquor::Status::event) {
        std::fprintf(stderr, "y' = y^2: %s at x = %g\n", r.message, r.x);
        return false;
    }
    const double exact_x = 1 - 1e-6;
    out += "y' = y^2 from 1, stopped at y = 1e6: x, y; exact x, difference\n" + shortest(r.x) + ' ' + shortest(y[0]) +
           "; " + shortest(exact_x) + ' ' + difference(r.x - exact_x) + " (" + std::to_string(r.nok + r.nbad) +
           " steps, " + std::to_string(r.nfev) + " evaluations)\n";
    return true;
}

}  // namespace

int main() {
    std::string out;
    const bool ok = bouncing_ball(out) && zero_crossings(out) && blow_up(out);
    std::fputs(out.c_str(), stdout);
    return ok ? 0 : 1;
}
