// LineWriter: what it assembles reaches the stream whole, also a line longer
// than its buffer, a stream that refuses the text is reported, and a full
// buffer is handed over before anything is written past its end. Every line
// up to the capacity arrives whole, in as few hand-overs as that allows, and
// a longer line holds the stream's lock only until it is flushed.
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
#include <thread>
#include <vector>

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

// The buffer holds up to capacity characters between calls and room for the
// largest single piece beyond them; whatever is in it, a piece of any
// length allowed goes in without a byte past the end. The writer lives in
// storage filled with a guard pattern beyond its own bytes, so that a write
// past the buffer, even one that stays inside the object, changes the
// guard.
TEST(LineWriter, WritesNothingPastItsBuffer) {
    constexpr std::size_t capacity = velquor::LineWriter::capacity;
    constexpr std::size_t buffer = capacity + velquor::LineWriter::most_at_once;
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
        {"the longest fixed into a full buffer", capacity, [](velquor::LineWriter& w) { w.fixed(longest_fixed); },
         fixed_text},
        {"the largest reserved piece into a full buffer", capacity,
         [](velquor::LineWriter& w) {
             char* p = w.reserve<velquor::LineWriter::most_at_once>();
             std::memset(p, 'r', velquor::LineWriter::most_at_once);
             w.advance(p + velquor::LineWriter::most_at_once);
         },
         std::string(velquor::LineWriter::most_at_once, 'r')},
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
            EXPECT_TRUE(std::all_of(storage + start + buffer, storage + sizeof storage,
                                    [](unsigned char b) { return b == guard; }))
                << c.what << ": written past the buffer";
        }
        EXPECT_TRUE(line->flush()) << c.what;
        std::destroy_at(line);
        EXPECT_EQ(contents(file), "<>" + std::string(c.before - 2, 'f') + c.text) << c.what;
        std::fclose(file);
    }
}

// A sink that keeps every hand-over.
struct Pieces {
    std::vector<std::string> taken;

    static bool write(void* context, const char* text, std::size_t length) {
        static_cast<Pieces*>(context)->taken.emplace_back(text, length);
        return true;
    }
};

TEST(LineWriter, HandsOverWholeLinesUpToItsCapacity) {
    const auto repeated = [](std::size_t count, const std::string& line) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            text += line;
        }
        return text;
    };
    const std::string value = "0.500000, ";  // 10 characters, as a point line's values are
    const std::string short_line(29, 'e');   // with its line end, 30
    const struct {
        const char* what;
        std::string text;
        std::vector<std::size_t> pieces;  // the length of each hand-over
    } cases[] = {
        // Each value used to reserve the room of the longest one, and a line
        // past 705 characters went out in two pieces.
        {"a line of 100 values after a step number", "17\n" + repeated(100, value) + "\n", {1004}},
        {"short lines beyond the capacity", repeated(50, short_line + "\n"), {1020, 480}},
        {"a line of exactly the capacity after a short one", "123456789\n" + std::string(1023, 'x') + "\n", {10, 1024}},
        {"a line one over the capacity", std::string(1024, 'x') + "\n", {1024, 1}},
        {"a long line", std::string(3000, 'x') + "\n", {1024, 1024, 953}},
    };
    for (const auto& c : cases) {
        Pieces sink;
        velquor::LineWriter line(velquor::TextSink{nullptr, &sink, &Pieces::write});
        // The text as the trace writes a point line: pieces of a value's
        // length, each with the room of the longest value reserved.
        for (std::size_t at = 0; at < c.text.size(); at += value.size()) {
            const std::string piece = c.text.substr(at, value.size());
            char* p = line.reserve<velquor::fixed_max_chars + 2>();
            std::copy(piece.begin(), piece.end(), p);
            line.advance(p + piece.size());
        }
        EXPECT_TRUE(line.flush()) << c.what;
        std::vector<std::size_t> lengths;
        std::string joined;
        for (const std::string& piece : sink.taken) {
            lengths.push_back(piece.size());
            joined += piece;
        }
        EXPECT_EQ(lengths, c.pieces) << c.what;
        EXPECT_EQ(joined, c.text) << c.what;
    }
}

// Whether another thread can lock the stream now.
bool lockable_elsewhere(std::FILE* stream) {
    bool lockable = false;
    std::thread other([&] {
        lockable = ftrylockfile(stream) == 0;
        if (lockable) {
            funlockfile(stream);
        }
    });
    other.join();
    return lockable;
}

TEST(LineWriter, HoldsTheStreamOnlyWhileALongLineIsHandedOver) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        velquor::LineWriter line(file);
        line.string(std::string(1500, 'x').c_str());  // a first piece is handed over
        EXPECT_FALSE(lockable_elsewhere(file)) << "the rest of the line must follow before another thread writes";
        line.text("\n");
        EXPECT_TRUE(line.flush());
        EXPECT_TRUE(lockable_elsewhere(file)) << "the stream stays locked after the long line";
        line.text("short\n");
        EXPECT_TRUE(lockable_elsewhere(file));
    }
    EXPECT_EQ(contents(file), std::string(1500, 'x') + "\nshort\n");
    std::fclose(file);
}

}  // namespace
