// Velquor: integrates the damped oscillator ODE_1 from x = 0 to 100 with the
// adaptive Cash-Karp integrator, printing the step trace and a summary of
// good and reduced steps, and writes the sampled solution to the results
// file named on the command line. Exits with status 0 on every path.
//
// The program layer, at the top: this entry point and its test system
// ODE_1 (ODE.cpp). It uses the library through its public headers and the
// trace layer's writer for its own messages.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <velquor/ODE.h>
#include <velquor/ODESolver.h>
#include "program/ResultsFile.h"
#include "trace/LineWriter.h"

namespace {

// The fixed run.
constexpr int n = 2;
constexpr float x1 = 0.0F;
constexpr float x2 = 100.0F;
constexpr float tol = 1e-6F;
constexpr float hstart = 1.0F;
constexpr float hmin = 0.0F;
constexpr float dxsample = 0.5F;
constexpr int maxrec = 100;
constexpr float initial_state[n] = {1.0F, 10.0F};

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;

template <typename T>
HeapArray<T> allocate_zeroed(std::size_t count) {
    return HeapArray<T>(static_cast<T*>(std::calloc(count, sizeof(T))));
}

// The sample storage: xs and the n rows of ys, maxrec values each, on the
// heap for the whole run.
struct SampleStorage {
    HeapArray<float> xs;
    HeapArray<float*> ys;
    HeapArray<float> rows[n];

    // Allocates xs, then the row table, then each row; false if any fails.
    bool allocate() {
        xs = allocate_zeroed<float>(maxrec);
        if (!xs) {
            return false;
        }
        ys = allocate_zeroed<float*>(n);
        if (!ys) {
            return false;
        }
        for (int i = 0; i < n; ++i) {
            rows[i] = allocate_zeroed<float>(maxrec);
            if (!rows[i]) {
                return false;
            }
            ys[i] = rows[i].get();
        }
        return true;
    }

    void zero() {
        for (int j = 0; j < maxrec; ++j) {
            xs[j] = 0.0F;
            for (int i = 0; i < n; ++i) {
                ys[i][j] = 0.0F;
            }
        }
    }
};

// A message on standard error. Standard output is flushed first: in one
// file or pipe for both (2>&1), where standard output is fully buffered, the
// message then follows the text printed before it.
[[gnu::format(printf, 1, 2)]] void report(const char* format, ...) {
    std::fflush(stdout);
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// The standard descriptors as the program starts: a caller may have closed
// any of them (Velquor results.csv >&-). The next file opened would take the
// lowest closed one, and the results file would receive the trace on
// descriptor 1 or the messages on 2; so each closed one is opened on
// /dev/null first, where the C streams read end of file and write into
// nothing.
struct StandardDescriptors {
    bool complete = true;        // false: /dev/null could not be opened on a closed one
    bool output_closed = false;  // descriptor 1 was closed: the trace goes to /dev/null
};

StandardDescriptors open_closed_standard_descriptors() {
    StandardDescriptors d;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        d.output_closed = d.output_closed || fd == STDOUT_FILENO;
        // The lowest free descriptor, which is fd itself while those below are open.
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null < 0) {
            d.complete = false;
        } else if (null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    return d;
}

// Every path of the program ends here once the standard descriptors are in
// place: a standard output that could not be written (a closed pipe, a full
// disk, a descriptor the caller closed) is reported in one line, and the exit
// status is 0 all the same.
int finish(const StandardDescriptors& standard) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || standard.output_closed) {
        report("Cannot write standard output\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const StandardDescriptors standard = open_closed_standard_descriptors();
    if (!standard.complete) {
        // The results file could take a standard descriptor; nothing has been computed yet.
        report("Cannot open /dev/null in place of a closed standard stream\n");
        return 0;
    }
    // A reader that goes away (Velquor results.csv | head) must not end the
    // run before the results file is written: writes to the pipe then fail
    // instead, and finish() reports it.
    std::signal(SIGPIPE, SIG_IGN);
    // Likewise a file size limit (ulimit -f): a write beyond it fails and is
    // reported, instead of ending the run.
    std::signal(SIGXFSZ, SIG_IGN);

    if (argc != 2) {
        std::printf("Usage: Velquor filename\n");
        return finish(standard);
    }
    const char* const path = argv[1];

    SampleStorage storage;
    if (!storage.allocate()) {
        report("Out of memory in Velquor\n");
        return finish(standard);
    }
    float state[n] = {initial_state[0], initial_state[1]};

    std::printf("initializing storage!\n");
    storage.zero();
    std::printf("memory initialized!\n");

    // The results file is written in full or not at all (ResultsFile.h);
    // one that is standard output's own file would take the trace over the
    // results, and is refused like one that cannot be opened.
    velquor::ResultsFile results;
    if (!results.open(path)) {
        std::printf("Cannot open file: %s for write\n", path);
        report("Cannot open file: %s for write\n", path);
        return finish(standard);
    }
    bool written = std::fprintf(results.stream(), "x, y[0], y[1]\n") >= 0;

    int nok = 0;
    int nbad = 0;
    int nrec = 0;
    // A failure has been reported by the integrator; the samples recorded
    // until then are written all the same.
    ODESolve(state, n, x1, x2, tol, hstart, hmin, &nok, &nbad, ODE_1, storage.xs.get(), storage.ys.get(), dxsample,
             &nrec, maxrec);

    // The samples go out in buffer-sized pieces; a refused piece is seen at
    // the final flush, as a stream error is at the close.
    {
        velquor::LineWriter samples(results.stream());
        for (int j = 0; j < nrec; ++j) {
            samples.fixed(static_cast<double>(storage.xs[j])).text(", ").fixed(static_cast<double>(storage.ys[0][j]));
            samples.text(", ").fixed(static_cast<double>(storage.ys[1][j])).text("\n");
        }
        written = samples.flush() && written;
    }
    // The file is closed before the summary, so that a failure is reported
    // on both streams, like the file that cannot be opened, ahead of the
    // summary that ends standard output.
    if (!results.close(written)) {
        std::printf("Cannot write file: %s\n", path);
        report("Cannot write file: %s\n", path);
    }
    velquor::LineWriter summary(stdout);
    summary.text("nok: ").integer(nok).text(" nbad: ").integer(nbad).text(" Total: ").integer(nok + nbad).flush();
    return finish(standard);
}
