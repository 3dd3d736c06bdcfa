// Text lines assembled in a local buffer and handed to a C stream with one
// fwrite each, so that a line costs one call into the stream whatever it
// holds. Writing still goes through the FILE*, so the stream's buffering, its
// order against other streams and its error indicator work as with printf.
#ifndef VELQUOR_LINEWRITER_H
#define VELQUOR_LINEWRITER_H

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "FixedFormat.h"

namespace velquor {

class LineWriter {
public:
    explicit LineWriter(std::FILE* stream) noexcept : stream_(stream) {}
    ~LineWriter() { flush(); }

    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;
    LineWriter(LineWriter&&) = delete;
    LineWriter& operator=(LineWriter&&) = delete;

    // A string literal, without its terminating NUL.
    template <std::size_t N>
    LineWriter& text(const char (&literal)[N]) noexcept {
        static_assert(N - 1 <= capacity);
        room(N - 1);
        std::memcpy(buffer_ + length_, literal, N - 1);
        length_ += N - 1;
        return *this;
    }
    // A value as printf("%f") prints it (a float is widened to double).
    LineWriter& fixed(double v) noexcept {
        room(fixed_max_chars);
        length_ = static_cast<std::size_t>(format_fixed(v, buffer_ + length_) - buffer_);
        return *this;
    }
    // A count as printf("%d") prints it.
    LineWriter& integer(int v) noexcept {
        room(int_max_chars);
        length_ = static_cast<std::size_t>(format_int(v, buffer_ + length_) - buffer_);
        return *this;
    }

    // Hands what has been assembled to the stream; false if the stream took
    // less of it, or of a piece handed over early because a long line
    // filled the buffer (the stream's error indicator is then set).
    bool flush() noexcept {
        const bool good = put() && !refused_;
        refused_ = false;
        return good;
    }

private:
    static constexpr std::size_t capacity = 1024;
    static_assert(capacity >= fixed_max_chars && capacity >= int_max_chars);

    bool put() noexcept {
        const std::size_t length = length_;
        length_ = 0;
        return length == 0 || std::fwrite(buffer_, 1, length, stream_) == length;
    }
    void room(std::size_t count) noexcept {
        if (length_ + count > capacity && !put()) {
            refused_ = true;
        }
    }

    std::FILE* stream_;
    std::size_t length_ = 0;
    bool refused_ = false;  // an early piece since the last flush was not taken
    char buffer_[capacity];
};

}  // namespace velquor

#endif  // VELQUOR_LINEWRITER_H
