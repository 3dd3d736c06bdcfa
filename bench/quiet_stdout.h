// Standard output sent to /dev/null for the lifetime of the object: the
// integrator's trace is written (and paid for) but not shown, and the
// benchmark's own report, printed between runs, is not disturbed.
#ifndef VELQUOR_BENCH_QUIET_STDOUT_H
#define VELQUOR_BENCH_QUIET_STDOUT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

#endif  // VELQUOR_BENCH_QUIET_STDOUT_H
