// Text lines assembled in a local buffer and handed to a sink (a C stream or
// a function of the caller's) in as few calls as the text allows: one per
// flush, whatever it holds. Writing to a stream still goes through the
// FILE*, so its buffering, its order against other streams and its error
// indicator work as with printf.
//
// A line longer than the buffer goes out in pieces; on a stream the pieces
// are written under the stream's lock (flockfile), so that another thread's
// writes to the same stream fall between lines, never inside one.
#ifndef VELQUOR_LINEWRITER_H
#define VELQUOR_LINEWRITER_H

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "trace/FixedFormat.h"

namespace velquor {

// Where a LineWriter's text goes: the stream, or else write(context, text,
// length), which returns false when it could not take the text.
struct TextSink {
    std::FILE* stream = nullptr;
    void* context = nullptr;
    bool (*write)(void* context, const char* text, std::size_t length) = nullptr;
};

class LineWriter {
public:
    explicit LineWriter(std::FILE* stream) noexcept : sink_{stream} {}
    explicit LineWriter(TextSink sink) noexcept : sink_(sink) {}
    ~LineWriter() { flush(); }

    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;
    LineWriter(LineWriter&&) = delete;
    LineWriter& operator=(LineWriter&&) = delete;

    // A string literal, without its terminating NUL. (A const char* would be
    // the better match for a literal, so NUL-terminated strings of any
    // length have a name of their own, string.)
    template <std::size_t N>
    LineWriter& text(const char (&literal)[N]) noexcept {
        static_assert(N - 1 <= capacity);
        room(N - 1);
        std::memcpy(buffer_ + length_, literal, N - 1);
        length_ += N - 1;
        return *this;
    }
    // A NUL-terminated string of any length.
    LineWriter& string(const char* s) noexcept {
        for (std::size_t left = std::strlen(s); left > 0;) {
            room(1);
            const std::size_t piece = left < capacity - length_ ? left : capacity - length_;
            std::memcpy(buffer_ + length_, s, piece);
            length_ += piece;
            s += piece;
            left -= piece;
        }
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

    // A piece of at most `most` characters (at most the buffer's capacity)
    // written straight into the buffer, for a line of known largest length:
    // reserve gives where the piece starts, advance ends it where its text
    // ends. Between them nothing else is written.
    char* reserve(std::size_t most) noexcept {
        room(most);
        return buffer_ + length_;
    }
    void advance(const char* end) noexcept { length_ = static_cast<std::size_t>(end - buffer_); }
    // A string literal at `at`, without its terminating NUL; the end of it.
    template <std::size_t N>
    static char* put(char* at, const char (&literal)[N]) noexcept {
        std::memcpy(at, literal, N - 1);
        return at + N - 1;
    }

    [[nodiscard]] bool empty() const noexcept { return length_ == 0; }

    // Hands what has been assembled to the sink; false if the sink took less
    // of it, or of a piece handed over early because a long line filled the
    // buffer (a stream's error indicator is then set).
    bool flush() noexcept {
        const bool good = put() && !refused_;
        refused_ = false;
        unlock();
        return good;
    }

    static constexpr std::size_t capacity = 1024;

private:
    static_assert(capacity >= fixed_max_chars && capacity >= int_max_chars);

    bool put() noexcept {
        const std::size_t length = length_;
        length_ = 0;
        if (length == 0) {
            return true;
        }
        if (sink_.stream != nullptr) {
            return std::fwrite(buffer_, 1, length, sink_.stream) == length;
        }
        return sink_.write == nullptr || sink_.write(sink_.context, buffer_, length);
    }
    // Makes room for count more characters, handing the buffer over early
    // if it has to; the stream stays locked until the next flush.
    void room(std::size_t count) noexcept {
        if (length_ + count <= capacity) {
            return;
        }
        lock();
        if (!put()) {
            refused_ = true;
        }
    }
    void lock() noexcept {
#if defined(_POSIX_THREAD_SAFE_FUNCTIONS) || defined(__unix__) || defined(__APPLE__)
        if (sink_.stream != nullptr && !locked_) {
            flockfile(sink_.stream);
            locked_ = true;
        }
#endif
    }
    void unlock() noexcept {
#if defined(_POSIX_THREAD_SAFE_FUNCTIONS) || defined(__unix__) || defined(__APPLE__)
        if (locked_) {
            funlockfile(sink_.stream);
            locked_ = false;
        }
#endif
    }

    TextSink sink_;
    std::size_t length_ = 0;
    bool refused_ = false;  // an early piece since the last flush was not taken
    bool locked_ = false;   // the stream is locked for the rest of a long line
    char buffer_[capacity];
};

}  // namespace velquor

#endif  // VELQUOR_LINEWRITER_H
