// The program's sampling rule, as a recorder for the driver loop: the starts
// of steps at least dxsample apart in x, then the end point, into a table
// whose last entry is kept for the end point.
#ifndef VELQUOR_SAMPLES_H
#define VELQUOR_SAMPLES_H

#include "numeric/Extended.h"

namespace velquor::core {

template <class T>
class SampleTable {
public:
    // xs: maxrec values; ys: n rows of maxrec values (0 records nothing and
    // touches neither). *count is set to 0 here and counts the samples.
    SampleTable(T* xs, T* const* ys, int n, int maxrec, T dxsample, int* count) noexcept
        : xs_(xs), ys_(ys), n_(n), maxrec_(maxrec), dxsample_(dxsample), count_(count) {
        *count_ = 0;
    }

    // The start x1 of the integration, towards smaller x if backward. The
    // last sample is placed so that the first step records its start
    // whenever that lies at least dxsample beyond it, 2 dxsample being
    // formed in double precision.
    void start(T x1, bool backward) {
        backward_ = backward;
        last_ = x1;
        if (maxrec_ != 0) {
            const Ext twice = ext(2.0 * static_cast<double>(dxsample_));
            last_ = round_to<T>(backward ? x1 + twice : x1 - twice);
        }
    }

    // A step starts at (x, y): recorded if far enough from the last sample
    // and an entry besides the end point's is free.
    void step_start(T x, const T* y) {
        if (maxrec_ <= 0) {
            return;
        }
        const Ext distance = backward_ ? ext(last_) - x : x - ext(last_);
        if (*count_ < maxrec_ - 1 && distance >= dxsample_) {
            record(x, y);
            last_ = x;
        } else if (distance >= dxsample_) {
            filled_ = true;
        }
    }
    // The end point of a successful integration.
    void end(T x, const T* y) {
        if (maxrec_ > 0) {
            record(x, y);
        }
    }

    // Whether a step start was due but found the table full.
    [[nodiscard]] bool filled() const noexcept { return filled_; }

private:
    void record(T x, const T* y) {
        const int j = *count_;
        xs_[j] = x;
        for (int i = 0; i < n_; ++i) {
            ys_[i][j] = y[i];
        }
        *count_ = j + 1;
    }

    T* xs_;
    T* const* ys_;
    int n_;
    int maxrec_;
    T dxsample_;
    int* count_;
    T last_ = 0;
    bool backward_ = false;
    bool filled_ = false;
};

}  // namespace velquor::core

#endif  // VELQUOR_SAMPLES_H
