// Events: functions g(x, y) of the state whose sign changes over an accepted
// step are located on the step's dense output, to adjacent values of T, by
// the Illinois variant of regula falsi kept within a bracket that at least
// halves every two iterations. Every value the search compares is a T (a
// point, the dense output there, g there), so the search takes the same
// path on every machine.
//
// The rules. Each function has a side: the sign of the last nonzero value
// it had at the start or at a step's end (none while it has only been zero:
// a zero at the start is no occurrence). A step whose end has g zero or of
// the other sign holds a crossing, rising from a negative side and falling
// from a positive one, and the side turns over. A crossing of the wanted
// direction is an occurrence, located at the first point of the step where
// the dense output's g is zero or off its side: an exact zero found on the
// way, or the later of two adjacent values of T bracketing the change (the
// step's end when g is zero there, so that a zero at a step's end is one
// occurrence there, not another at the next step's start). Two changes of
// sign within one step cancel and go unseen; a function that touches zero
// at a step's end and turns back gives two occurrences, there and just
// after. A value that is not a number is no side: at a step's end it is
// passed over, in the search it counts as off the side.
#ifndef VELQUOR_CORE_EVENTS_H
#define VELQUOR_CORE_EVENTS_H

#include <cmath>

#include "core/DenseOutput.h"
#include "numeric/Extended.h"

namespace velquor::core {

// The sign of a value: -1, 0 or 1 (0 for zero and for NaN).
template <class T>
int sign_of(T v) {
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// One event function along an integration.
template <class T>
struct EventState {
    int direction = 0;  // 1: rising only, -1: falling only, 0: both
    int terminal = 0;   // 0, or the occurrence that ends the integration
    int count = 0;      // occurrences so far
    int side = 0;       // the sign of its last nonzero value; 0: none yet
    T g = 0;            // its value at the current point
    T found = 0;        // where it occurs in the current step, if `hit`
    bool hit = false;
};

// The next point of the search in the bracket (lo, hi), g being glo and ghi
// at its ends: the Illinois point, unless `bisect` or it falls outside,
// then the midpoint; lo itself when the two are adjacent values of T.
template <class T>
T next_probe(T lo, T hi, T glo, T ghi, bool bisect) {
    const auto inside = [&](T x) { return lo < hi ? lo < x && x < hi : hi < x && x < lo; };
    if (!bisect) {
        const T x = round_to<T>(ext(lo) + (ext(hi) - ext(lo)) * (ext(glo) / (ext(glo) - ext(ghi))));
        if (inside(x)) {
            return x;
        }
    }
    const T middle = round_to<T>((ext(lo) + ext(hi)) / 2);
    return inside(middle) ? middle : lo;
}

// The point of the step s where g, whose side is `side` and whose values at
// the step's start and end are g0 and g1 (g1 zero or off the side), first is
// zero or off its side, as the rules above say. probe: n values of scratch.
template <class T, class G>
T locate_event(const DenseStep<T>& s, G&& g, int side, T g0, T g1, T* probe) {
    T lo = s.x0;
    T hi = s.x1;
    T glo = g0;
    T ghi = g1;
    int kept = 0;  // 1: hi was moved last, -1: lo was
    // The bracket's width two iterations back and one back: where it did not
    // halve over the last two iterations, the next is a bisection.
    Ext width_before = abs(ext(hi) - ext(lo));
    Ext width_last = width_before;
    for (T gx = g1; gx != 0;) {
        const Ext width = abs(ext(hi) - ext(lo));
        const T x = next_probe(lo, hi, glo, ghi, width > width_before / 2 && kept != 0);
        if (x == lo) {
            break;  // lo and hi adjacent
        }
        width_before = width_last;
        width_last = width;
        dense_value(s, x, probe);
        gx = g(x, static_cast<const T*>(probe));
        const bool on_side = sign_of(gx) == side;
        // Illinois: the end kept twice in a row has its value halved.
        if (on_side && kept == -1) {
            ghi = round_to<T>(ext(ghi) / 2);
        } else if (!on_side && kept == 1) {
            glo = round_to<T>(ext(glo) / 2);
        }
        (on_side ? lo : hi) = x;
        (on_side ? glo : ghi) = gx;
        kept = on_side ? -1 : 1;
    }
    return hi;
}

// The start of an integration at (x, y): each function's value and side.
// g(k, x, y) is function k's value.
template <class T, class G>
void events_start(EventState<T>* ev, int m, T x, const T* y, G&& g) {
    for (int k = 0; k < m; ++k) {
        ev[k].g = g(k, x, y);
        ev[k].side = sign_of(ev[k].g);
        ev[k].count = 0;
        ev[k].hit = false;
    }
}

// The events of the accepted step s, in the order of integration (by x, then
// by index): occurred(k, x) for each; the index of the terminal one that ends
// the integration there (the occurrences after it are not reported), or -1.
// probe: n values of scratch, holding the dense output at the last point
// looked at.
template <class T, class G, class Occurred>
int events_in_step(EventState<T>* ev, int m, const DenseStep<T>& s, G&& g, Occurred&& occurred, T* probe) {
    const bool backward = s.x1 < s.x0;
    int hits = 0;
    for (int k = 0; k < m; ++k) {
        EventState<T>& e = ev[k];
        const T g0 = e.g;
        const T g1 = g(k, s.x1, s.y1);
        e.g = g1;
        e.hit = false;
        if (std::isnan(g1)) {
            continue;
        }
        if (e.side == 0) {
            e.side = sign_of(g1);
            continue;
        }
        if (g1 != 0 && sign_of(g1) == e.side) {
            continue;
        }
        const bool rising = e.side < 0;
        if (e.direction == 0 || (e.direction > 0) == rising) {
            e.found = locate_event(
                s, [&](T x, const T* y) { return g(k, x, y); }, e.side, g0, g1, probe);
            e.hit = true;
            ++hits;
        }
        e.side = -e.side;
    }
    // The occurrences in order: the earliest remaining one each time (m is
    // small, and nothing is allocated).
    const auto before = [&](T a, T b) { return backward ? a > b : a < b; };
    for (; hits > 0; --hits) {
        int first = -1;
        for (int k = 0; k < m; ++k) {
            if (ev[k].hit && (first < 0 || before(ev[k].found, ev[first].found))) {
                first = k;
            }
        }
        EventState<T>& e = ev[first];
        e.hit = false;
        ++e.count;
        occurred(first, e.found);
        if (e.terminal > 0 && e.count == e.terminal) {
            return first;
        }
    }
    return -1;
}

}  // namespace velquor::core

#endif  // VELQUOR_CORE_EVENTS_H
