// LineWriter: what it assembles reaches the stream whole, also a line longer
// than its buffer, and a stream that refuses the text is reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "LineWriter.h"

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

}  // namespace
