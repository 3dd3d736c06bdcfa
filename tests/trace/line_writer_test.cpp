// LineWriter: what it assembles reaches the stream whole, also a line longer
// than its buffer, a stream that refuses the text is reported, and a full
// buffer is handed over before anything is written past its end.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "trace/LineWriter.h"

namespace {

std::string contents(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, got);
    }
    return text;
}

// v as printf("%f") prints it.
std::string printed(double v) {
    char text[400];
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

TEST(LineWriter, WritesLinesOfAnyLengthWhole) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::string expected;
    {
        velquor::LineWriter line(file);
        char piece[400];
        line.integer(-42).text(": ");
        expected += "-42: ";
        for (int i = 0; i < 3000; ++i) {  // far beyond the buffer
            const double v = i * -0.37 + 1e-7;
            line.fixed(v).text(", ");
            std::snprintf(piece, sizeof piece, "%f, ", v);
            expected += piece;
        }
        line.text("\n");
        expected += "\n";
        EXPECT_TRUE(line.flush());
        line.fixed(1e300).text(" unflushed");  // handed over when the writer goes
        std::snprintf(piece, sizeof piece, "%f unflushed", 1e300);
        expected += piece;
    }
    EXPECT_EQ(contents(file), expected);
    std::fclose(file);
}

TEST(LineWriter, ReportsAStreamThatRefusesTheText) {
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr) {
        GTEST_SKIP() << "no /dev/full";
    }
    std::setvbuf(full, nullptr, _IONBF, 0);  // every write reaches the device
    velquor::LineWriter line(full);
    EXPECT_FALSE(line.text("refused\n").flush());
    for (int i = 0; i < 500; ++i) {
        line.fixed(i);  // pieces handed over early are refused too
    }
    EXPECT_FALSE(line.flush());
    EXPECT_TRUE(line.flush());  // nothing left, nothing refused since
    EXPECT_NE(std::ferror(full), 0);
    std::fclose(full);
}

// A stream that refuses the first write it is handed (as a disk that was
// full for a moment) and takes every later one.
struct RefusesOnce {
    int writes = 0;
    std::string taken;

    static ssize_t write(void* cookie, const char* data, std::size_t size) {
        auto* self = static_cast<RefusesOnce*>(cookie);
        if (self->writes++ == 0) {
            return 0;  // nothing taken: the stream sets its error indicator
        }
        self->taken.append(data, size);
        return static_cast<ssize_t>(size);
    }
};

TEST(LineWriter, ReportsAPieceRefusedEarlyByAStreamThatRecovered) {
    RefusesOnce sink;
    cookie_io_functions_t io{};
    io.write = &RefusesOnce::write;
    std::FILE* stream = fopencookie(&sink, "w", io);
    ASSERT_NE(stream, nullptr);
    std::setvbuf(stream, nullptr, _IONBF, 0);  // every piece reaches the sink as it is handed over
    std::string expected;
    {
        velquor::LineWriter line(stream);
        for (int i = 0; i < 500; ++i) {  // several buffers: the first goes early, and is refused
            line.fixed(i * 1.25).text(", ");
            expected += printed(i * 1.25) + ", ";
        }
        line.text("\n");
        expected += "\n";
        EXPECT_FALSE(line.flush()) << "the refused piece must be reported";
        EXPECT_GE(sink.writes, 3) << "the stream took the later pieces";
        EXPECT_LT(sink.taken.size(), expected.size());
        EXPECT_TRUE(expected.ends_with(sink.taken)) << "all but the refused piece arrived, in order";
        EXPECT_TRUE(line.text("next\n").flush()) << "reported once: nothing was refused since";
    }
    std::fclose(stream);
}

// A piece goes into the buffer only if it fits in the room left, to the last
// byte; one byte more and the buffer is handed over first. The writer lives
// in storage filled with a guard pattern beyond its own bytes, so that a
// write past the buffer, even one that stays inside the object, changes the
// guard.
TEST(LineWriter, WritesNothingPastItsBuffer) {
    constexpr std::size_t capacity = 1024;  // the writer's buffer
    constexpr std::size_t guard_bytes = 64;
    constexpr unsigned char guard = 0xA5;
    constexpr double longest_fixed = std::numeric_limits<double>::lowest();  // 317 characters
    const std::string fixed_text = printed(longest_fixed);
    const std::string int_text = std::to_string(INT_MIN);  // 11 characters
    const struct {
        const char* what;
        std::size_t before;  // bytes in the buffer already
        void (*append)(velquor::LineWriter&);
        std::string text;
    } cases[] = {
        {"text into a full buffer", capacity, [](velquor::LineWriter& w) { w.text("a"); }, "a"},
        {"text one byte over", capacity - 1, [](velquor::LineWriter& w) { w.text("ab"); }, "ab"},
        {"empty text into a full buffer", capacity, [](velquor::LineWriter& w) { w.text(""); }, ""},
        {"the longest fixed, fitting", capacity - fixed_text.size(),
         [](velquor::LineWriter& w) { w.fixed(longest_fixed); }, fixed_text},
        {"the longest fixed, one byte over", capacity - fixed_text.size() + 1,
         [](velquor::LineWriter& w) { w.fixed(longest_fixed); }, fixed_text},
        {"the longest integer, fitting", capacity - int_text.size(), [](velquor::LineWriter& w) { w.integer(INT_MIN); },
         int_text},
        {"the longest integer, one byte over", capacity - int_text.size() + 1,
         [](velquor::LineWriter& w) { w.integer(INT_MIN); }, int_text},
    };
    for (const auto& c : cases) {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        alignas(velquor::LineWriter) unsigned char storage[sizeof(velquor::LineWriter) + guard_bytes];
        std::memset(storage, guard, sizeof storage);
        auto* line = new (storage) velquor::LineWriter(file);
        // Where the buffer begins: at a mark, the first bytes put in.
        line->text("<>");
        const std::string_view bytes(reinterpret_cast<const char*>(storage), sizeof storage);
        const std::size_t start = bytes.find("<>");
        for (std::size_t i = 2; i < c.before; ++i) {
            line->text("f");
        }
        c.append(*line);
        if (start == std::string_view::npos) {
            ADD_FAILURE() << c.what << ": the mark is not in the writer";
        } else {
            EXPECT_TRUE(std::all_of(storage + start + capacity, storage + sizeof storage,
                                    [](unsigned char b) { return b == guard; }))
                << c.what << ": written past the buffer";
        }
        EXPECT_TRUE(line->flush()) << c.what;
        std::destroy_at(line);
        EXPECT_EQ(contents(file), "<>" + std::string(c.before - 2, 'f') + c.text) << c.what;
        std::fclose(file);
    }
}

}  // namespace
