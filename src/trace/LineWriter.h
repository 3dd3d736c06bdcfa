// Text lines assembled in a local buffer and handed to a sink (a C stream or
// a function of the caller's) in as few calls as the text allows: one per
// flush, whatever it holds. Writing to a stream still goes through the
// FILE*, so its buffering, its order against other streams and its error
// indicator work as with printf.
//
// Every hand-over is at most `capacity` characters long and ends at the end
// of a line, except where a line is itself longer than that: such a line
// goes out in consecutive pieces of `capacity` characters, and on a stream
// the pieces are written under the stream's lock (flockfile) until the next
// flush, so that another thread's writes to the same stream fall between
// lines, never inside one.
#ifndef VELQUOR_LINEWRITER_H
#define VELQUOR_LINEWRITER_H

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "trace/FixedFormat.h"

namespace velquor {

// Where a LineWriter's text goes: the stream, or else write(context, text,
// length), which returns false when it could not take the text. A write
// function may throw: the exception propagates from the writer's call that
// handed the text over, and the writer hands nothing to the sink again.
struct TextSink {
    std::FILE* stream = nullptr;
    void* context = nullptr;
    bool (*write)(void* context, const char* text, std::size_t length) = nullptr;
};

class LineWriter {
public:
    // The longest hand-over, and so the longest line that arrives whole.
    static constexpr std::size_t capacity = 1024;
    // The most that one call may put into the buffer at once.
    static constexpr std::size_t most_at_once = capacity;

    explicit LineWriter(std::FILE* stream) noexcept : sink_{stream} {}
    explicit LineWriter(TextSink sink) noexcept : sink_(sink) {}
    // Hands over what is left. A sink that may throw is flushed before the
    // writer goes, so that nothing is left for the destructor to hand over.
    ~LineWriter() { flush(); }

    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;
    LineWriter(LineWriter&&) = delete;
    LineWriter& operator=(LineWriter&&) = delete;

    // A string literal, without its terminating NUL. (A const char* would be
    // the better match for a literal, so NUL-terminated strings of any
    // length have a name of their own, string.)
    template <std::size_t N>
    LineWriter& text(const char (&literal)[N]) {
        static_assert(N - 1 <= most_at_once);
        std::memcpy(buffer_ + length_, literal, N - 1);
        length_ += N - 1;
        settle();
        return *this;
    }
    // A NUL-terminated string of any length.
    LineWriter& string(const char* s) {
        for (std::size_t left = std::strlen(s); left > 0;) {
            const std::size_t piece = left < most_at_once ? left : most_at_once;
            std::memcpy(buffer_ + length_, s, piece);
            length_ += piece;
            s += piece;
            left -= piece;
            settle();
        }
        return *this;
    }
    // A value as printf("%f") prints it (a float is widened to double).
    LineWriter& fixed(double v) {
        advance(format_fixed(v, buffer_ + length_));
        return *this;
    }
    // A count as printf("%d") prints it.
    LineWriter& integer(int v) {
        advance(format_int(v, buffer_ + length_));
        return *this;
    }

    // A piece of at most Most characters written straight into the buffer:
    // reserve gives where the piece starts, advance ends it where its text
    // ends. Between them nothing else is written.
    template <std::size_t Most>
    [[nodiscard]] char* reserve() noexcept {
        static_assert(Most <= most_at_once);
        return buffer_ + length_;
    }
    void advance(const char* end) {
        length_ = static_cast<std::size_t>(end - buffer_);
        settle();
    }
    // A string literal at `at`, without its terminating NUL; the end of it.
    template <std::size_t N>
    static char* put(char* at, const char (&literal)[N]) noexcept {
        std::memcpy(at, literal, N - 1);
        return at + N - 1;
    }

    [[nodiscard]] bool empty() const noexcept { return length_ == 0; }

    // Hands what has been assembled to the sink; false if the sink took less
    // of it, or of a piece handed over early (a stream's error indicator is
    // then set).
    bool flush() {
        const bool good = hand_over(length_) && !refused_;
        refused_ = false;
        unlock();
        return good;
    }
    // Whether the sink ever took less than it was handed.
    [[nodiscard]] bool lost() const noexcept { return lost_; }

private:
    // Keeps the buffer at most capacity long, so that the next piece of at
    // most most_at_once characters fits: hands over the whole lines that
    // fit in one hand-over, or else (a line longer than capacity) the first
    // capacity characters of the line.
    void settle() {
        while (length_ > capacity) {
            std::size_t piece = capacity;
            while (piece > 0 && buffer_[piece - 1] != '\n') {
                --piece;
            }
            if (piece == 0) {
                piece = capacity;
                lock();
            }
            if (!hand_over(piece)) {
                refused_ = true;
            }
        }
    }
    // Hands the first `count` characters to the sink and moves the rest to
    // the front of the buffer.
    bool hand_over(std::size_t count) {
        if (count == 0) {
            return true;
        }
        bool good = true;
        if (sink_.stream != nullptr) {
            good = std::fwrite(buffer_, 1, count, sink_.stream) == count;
        } else if (sink_.write != nullptr) {
            // Out of the writer's reach while the function has the text: if
            // it throws, it is not handed anything again.
            const TextSink sink = sink_;
            sink_ = {};
            good = sink.write(sink.context, buffer_, count);
            sink_ = sink;
        }
        length_ -= count;
        std::memmove(buffer_, buffer_ + count, length_);
        lost_ = lost_ || !good;
        return good;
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

    static_assert(most_at_once >= fixed_max_chars && most_at_once >= int_max_chars);

    TextSink sink_;
    std::size_t length_ = 0;  // at most capacity between calls
    bool refused_ = false;    // a piece handed over early since the last flush was not taken
    bool lost_ = false;       // a hand-over was not taken
    bool locked_ = false;     // the stream is locked for the rest of a long line
    char buffer_[capacity + most_at_once];
};

}  // namespace velquor

#endif  // VELQUOR_LINEWRITER_H
