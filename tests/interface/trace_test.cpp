// The trace as the interfaces deliver it: every line up to 1024 characters
// in one hand-over, to a C++ function and to a C function with its user
// data, so that threads writing their pieces to one file never mix lines; a
// stream wins over a function; the observer finds the trace written up to
// its step; and a stream that loses the trace says so in the result.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <velquor/velquor.h>
#include <velquor/velquor.hpp>

namespace {

constexpr std::size_t whole_line_limit = 1024;  // the promised length of a line delivered whole
constexpr std::size_t text_cap = 16U << 20;     // more than any test here writes

// A system of n equal components, y' = -rate y, so that every value of a
// point line is the same.
struct Decay {
    float rate;
    void operator()(float /*x*/, std::span<const float> y, std::span<float> d) const {
        for (std::size_t i = 0; i < y.size(); ++i) {
            d[i] = -rate * y[i];
        }
    }
};

// The hand-overs a trace function received.
struct Pieces {
    std::vector<std::string> taken;
    std::size_t size = 0;

    void take(std::string_view text) {
        size += text.size();
        if (size <= text_cap) {
            taken.emplace_back(text);
        }
    }
    [[nodiscard]] std::string joined() const {
        std::string text;
        for (const std::string& p : taken) {
            text += p;
        }
        return text;
    }
    static void c_take(const char* text, std::size_t length, void* user_data) {
        static_cast<Pieces*>(user_data)->take(std::string_view(text, length));
    }
};

// Where a line of at most the promised length was split between hand-overs,
// or the empty string.
std::string split_line(const Pieces& p) {
    std::vector<std::size_t> ends;  // offsets where a hand-over ends
    std::size_t at = 0;
    for (const std::string& piece : p.taken) {
        if (piece.size() > whole_line_limit) {
            return "a hand-over of " + std::to_string(piece.size()) + " characters";
        }
        at += piece.size();
        ends.push_back(at);
    }
    const std::string text = p.joined();
    std::size_t start = 0;
    std::size_t next_end = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        const std::size_t end = nl + 1;
        while (next_end < ends.size() && ends[next_end] <= start) {
            ++next_end;
        }
        if (end - start <= whole_line_limit && next_end < ends.size() && ends[next_end] < end) {
            return "a line of " + std::to_string(end - start) + " characters at " + std::to_string(start);
        }
        start = end;
    }
    return "";
}

std::string contents(std::FILE* f) {
    std::string text;
    std::rewind(f);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
        text.append(buffer, got);
    }
    return text;
}

// A point line of 70 components is 711 characters, one of 150 more than
// 1024; each arrives as the stream receives it, the first whole.
TEST(TraceDelivery, LinesUpToTheLimitArriveWhole) {
    for (const std::size_t n : {std::size_t{70}, std::size_t{150}}) {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        const velquor::Settings<float> to_file{.first_step = 0.1F, .trace = file};
        std::vector<float> y(n, 0.75F);
        ASSERT_TRUE(velquor::integrate(Decay{0.5F}, y, 0.0F, 2.0F, to_file).reached());
        const std::string expected = contents(file);
        std::fclose(file);
        std::size_t longest = 0;
        for (std::size_t start = 0, nl = 0; (nl = expected.find('\n', start)) != std::string::npos; start = nl + 1) {
            longest = std::max(longest, nl + 1 - start);
        }
        // Room for the longest value at each would end a buffer of 1024
        // past 705 characters.
        EXPECT_EQ(longest > whole_line_limit, n == 150) << longest;
        EXPECT_GT(longest, 705U);

        Pieces cpp;
        velquor::Settings<float> to_function{.first_step = 0.1F};
        to_function.trace_to = [&](std::string_view text) { cpp.take(text); };
        y.assign(n, 0.75F);
        ASSERT_TRUE(velquor::integrate(Decay{0.5F}, y, 0.0F, 2.0F, to_function).reached());

        Pieces c;
        velquor_settings s = velquor_default_settings();
        s.first_step = 0.1;
        s.trace_fn = &Pieces::c_take;
        s.trace_user_data = &c;
        y.assign(n, 0.75F);
        const Decay decay{0.5F};
        const auto system = [](float x, const float* yy, float* d, void* user_data) {
            const auto& data = *static_cast<std::pair<const Decay*, std::size_t>*>(user_data);
            (*data.first)(x, std::span<const float>(yy, data.second), std::span<float>(d, data.second));
        };
        std::pair<const Decay*, std::size_t> data{&decay, n};
        ASSERT_EQ(
            velquor_integrate_f(system, &data, static_cast<int>(n), y.data(), 0.0F, 2.0F, &s, nullptr, nullptr).status,
            VELQUOR_REACHED);

        for (const Pieces* p : {&cpp, &c}) {
            const char* interface = p == &cpp ? "C++" : "C";
            EXPECT_EQ(p->joined(), expected) << interface << ", n = " << n;
            EXPECT_EQ(split_line(*p), "") << interface << ", n = " << n;
            if (n == 70) {
                for (const std::string& piece : p->taken) {
                    ASSERT_TRUE(piece.ends_with('\n')) << interface << ": a piece ends inside a line";
                }
            }
        }
    }
}

// A stream of the test's that keeps at most text_cap characters; its write
// runs under the stream's lock, so that threads writing to it are served
// one at a time.
struct Capped {
    std::string text;
    bool overflowed = false;

    static ssize_t write(void* cookie, const char* data, std::size_t size) {
        auto& self = *static_cast<Capped*>(cookie);
        if (self.text.size() + size > text_cap) {
            self.overflowed = true;
            return 0;
        }
        self.text.append(data, size);
        return static_cast<ssize_t>(size);
    }
};

// What is wrong with a line of the trace of a Decay system of n components,
// or the empty string: a point line has x and n equal values.
std::string bad_line(const std::string& line, std::size_t n) {
    if (line.find_first_not_of("0123456789") == std::string::npos || line.starts_with("errmax: ") ||
        line.starts_with("hdid: ")) {
        return line.find(", ") == std::string::npos ? "" : "mixed: " + line.substr(0, 80);
    }
    std::vector<std::string> values;
    std::size_t start = 0;
    for (std::size_t comma = line.find(", "); comma != std::string::npos; comma = line.find(", ", start)) {
        values.push_back(line.substr(start, comma - start));
        start = comma + 2;
    }
    if (start != line.size() || values.size() != n + 1) {
        return "a point line of " + std::to_string(values.size()) + " values: " + line.substr(0, 80);
    }
    for (std::size_t i = 2; i < values.size(); ++i) {
        if (values[i] != values[1]) {
            return "values of two runs in one line: " + line.substr(0, 80);
        }
    }
    return "";
}

// Threads that integrate at once, each from its own start value, their
// traces going to one stream: straight, or through trace functions that
// write each hand-over with one fwrite. No line holds another's text.
TEST(TraceDelivery, ThreadsWritingToOneStreamNeverMixLines) {
    constexpr int threads = 4;
    constexpr int runs = 8;
    const struct {
        const char* what;
        std::size_t n;
        bool by_function;
    } cases[] = {
        {"trace functions, 70 components", 70, true},
        {"the stream, 70 components", 70, false},
        {"the stream, 150 components (lines in pieces)", 150, false},
    };
    for (const auto& c : cases) {
        Capped sink;
        cookie_io_functions_t io{};
        io.write = &Capped::write;
        std::FILE* stream = fopencookie(&sink, "w", io);
        ASSERT_NE(stream, nullptr);
        std::setvbuf(stream, nullptr, _IONBF, 0);  // each write reaches the sink as it is made
        std::vector<std::thread> workers;
        workers.reserve(threads);
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                velquor::Settings<float> s{.first_step = 0.1F, .max_steps = 200};
                if (c.by_function) {
                    s.trace_to = [stream](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); };
                } else {
                    s.trace = stream;
                }
                for (int k = 0; k < runs; ++k) {
                    std::vector<float> y(c.n, static_cast<float>(t + 1));
                    velquor::integrate(Decay{0.5F}, y, 0.0F, 4.0F, s);
                }
            });
        }
        for (std::thread& w : workers) {
            w.join();
        }
        std::fclose(stream);
        ASSERT_FALSE(sink.overflowed) << c.what;
        std::size_t lines = 0;
        std::size_t bad = 0;
        std::string first_bad;
        std::size_t start = 0;
        for (std::size_t nl = sink.text.find('\n'); nl != std::string::npos; nl = sink.text.find('\n', start)) {
            const std::string why = bad_line(sink.text.substr(start, nl - start), c.n);
            if (!why.empty() && bad++ == 0) {
                first_bad = why;
            }
            ++lines;
            start = nl + 1;
        }
        EXPECT_EQ(start, sink.text.size()) << c.what;
        EXPECT_GT(lines, static_cast<std::size_t>(threads * runs * 20)) << c.what;
        EXPECT_EQ(bad, 0U) << c.what << ": " << first_bad;
    }
}

// With both a stream and a function set, the stream gets the trace and the
// function is never called, in either interface.
TEST(TraceDelivery, AStreamWinsOverAFunction) {
    std::FILE* cpp_file = std::tmpfile();
    std::FILE* c_file = std::tmpfile();
    ASSERT_TRUE(cpp_file != nullptr && c_file != nullptr);
    Pieces cpp;
    velquor::Settings<double> settings{.first_step = 0.1, .trace = cpp_file};
    settings.trace_to = [&](std::string_view text) { cpp.take(text); };
    std::vector<double> y = {1.0};
    const auto decay = [](double, const double* yy, double* d) { d[0] = -yy[0]; };
    ASSERT_TRUE(velquor::integrate(decay, y, 0.0, 1.0, settings).reached());

    Pieces c;
    velquor_settings s = velquor_default_settings();
    s.first_step = 0.1;
    s.trace = c_file;
    s.trace_fn = &Pieces::c_take;
    s.trace_user_data = &c;
    double yc = 1.0;
    const auto decay_c = [](double, const double* yy, double* d, void*) { d[0] = -yy[0]; };
    ASSERT_EQ(velquor_integrate_d(decay_c, nullptr, 1, &yc, 0.0, 1.0, &s, nullptr, nullptr).status, VELQUOR_REACHED);

    EXPECT_TRUE(cpp.taken.empty());
    EXPECT_TRUE(c.taken.empty());
    const std::string text = contents(cpp_file);
    EXPECT_TRUE(text.starts_with("1\nerrmax: ")) << text.substr(0, 40);
    EXPECT_EQ(contents(c_file), text);
    std::fclose(cpp_file);
    std::fclose(c_file);
}

// Inside the observer the trace has been handed over up to the step it
// sees: the start sees none; a step sees its point line and its step sizes
// last.
TEST(TraceDelivery, TheObserverFindsTheTraceUpToItsStep) {
    Pieces trace;
    velquor::Settings<float> settings{.first_step = 0.5F};
    settings.trace_to = [&](std::string_view text) { trace.take(text); };
    std::vector<float> y = {1.0F, 10.0F};
    int steps = 0;
    const auto oscillator = [](float, const float* yy, float* d) {
        d[0] = yy[1];
        d[1] = -yy[0] - 0.1F * yy[1];
    };
    const auto r = velquor::integrate(oscillator, y, 0.0F, 5.0F, settings, [&](float x, const float* yy, float h) {
        const std::string text = trace.joined();
        if (h == 0.0F) {
            EXPECT_EQ(text, "");
            return;
        }
        ++steps;
        char point[100];
        std::snprintf(point, sizeof point, "\n%f, %f, %f, \nhdid: %f hnext: ", static_cast<double>(x),
                      static_cast<double>(yy[0]), static_cast<double>(yy[1]), static_cast<double>(h));
        const std::size_t at = text.rfind(point);
        ASSERT_NE(at, std::string::npos) << "step " << steps << ": " << text.substr(text.size() - 80);
        EXPECT_EQ(text.find('\n', at + std::strlen(point)), text.size() - 1) << "step " << steps;
    });
    EXPECT_TRUE(r.reached());
    EXPECT_EQ(steps, r.nok + r.nbad);
}

// A stream that refuses its first write of each call's trace and takes
// every later one, as a disk full for a moment.
struct RefusesFirst {
    bool refused = false;

    static ssize_t write(void* cookie, const char* /*data*/, std::size_t size) {
        auto& self = *static_cast<RefusesFirst*>(cookie);
        if (!self.refused) {
            self.refused = true;
            return 0;
        }
        return static_cast<ssize_t>(size);
    }
};

// A stream that takes none of the trace (/dev/full) or loses a part of it:
// the integration goes on to x2 and the result says the trace was lost,
// also for a trace short enough to wait in the stream's buffer, and for a
// stream that took the rest; a stream that takes it all does not.
TEST(TraceDelivery, ALostTraceIsInTheResult) {
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr) {
        GTEST_SKIP() << "no /dev/full";
    }
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    RefusesFirst once;
    cookie_io_functions_t io{};
    io.write = &RefusesFirst::write;
    std::FILE* recovering = fopencookie(&once, "w", io);
    ASSERT_NE(recovering, nullptr);
    std::setvbuf(recovering, nullptr, _IONBF, 0);
    const struct {
        const char* what;
        std::FILE* stream;
        float x2;
        bool lost;
    } cases[] = {
        {"a full device, a long trace", full, 100.0F, true},
        {"a full device, one step", full, 0.5F, true},
        {"a stream that lost a piece and recovered", recovering, 100.0F, true},
        {"a file", file, 100.0F, false},
    };
    const auto oscillator = [](float, const float* yy, float* d) {
        d[0] = yy[1];
        d[1] = -yy[0] - 0.1F * yy[1];
    };
    const auto oscillator_c = [](float, const float* yy, float* d, void*) {
        d[0] = yy[1];
        d[1] = -yy[0] - 0.1F * yy[1];
    };
    for (const auto& c : cases) {
        std::clearerr(c.stream);
        once.refused = false;
        std::vector<float> y = {1.0F, 10.0F};
        const auto r = velquor::integrate(oscillator, y, 0.0F, c.x2, {.first_step = 1.0F, .trace = c.stream});
        EXPECT_TRUE(r.reached()) << c.what;
        EXPECT_EQ(r.trace_lost, c.lost) << c.what;

        std::clearerr(c.stream);
        once.refused = false;
        velquor_settings s = velquor_default_settings();
        s.first_step = 1.0;
        s.trace = c.stream;
        float yc[2] = {1.0F, 10.0F};
        const velquor_result rc = velquor_integrate_f(oscillator_c, nullptr, 2, yc, 0.0F, c.x2, &s, nullptr, nullptr);
        EXPECT_EQ(rc.status, VELQUOR_REACHED) << c.what;
        EXPECT_EQ(rc.trace_lost, c.lost ? 1 : 0) << c.what;
    }
    std::fclose(full);
    std::fclose(file);
    std::fclose(recovering);
}

}  // namespace
