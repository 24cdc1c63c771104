// The output stream of a file that the platform layer opened itself (to
// create it exclusively): buffered, written through the layer's write and
// close calls, and closed with a check that everything reached the file.
#pragma once

#include <array>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>

namespace ombrel {

struct FileCalls {
    // Writes some of the bytes; returns how many, 0 or less on failure.
    std::function<long(const char* data, std::size_t size)> write;
    // Closes the file; false when that failed.
    std::function<bool()> close;
};

class PrivateFileBuf final : public std::streambuf {
public:
    explicit PrivateFileBuf(FileCalls calls) : calls_(std::move(calls)) { reset(); }
    ~PrivateFileBuf() override { close_file(); }
    // Flushes and closes; true when every byte was written and the close worked.
    bool close_file() {
        if (closed_)
            return !failed_;
        const bool flushed = flush_buffer();
        closed_ = true;
        const bool closed = calls_.close();
        return flushed && closed && !failed_;
    }

protected:
    int_type overflow(int_type ch) override {
        if (!flush_buffer())
            return traits_type::eof();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    int sync() override { return flush_buffer() ? 0 : -1; }

private:
    void reset() { setp(buf_.data(), buf_.data() + buf_.size()); }
    bool flush_buffer() {
        const char* p = pbase();
        while (!closed_ && p < pptr()) {
            const long n = calls_.write(p, static_cast<std::size_t>(pptr() - p));
            if (n <= 0) {
                failed_ = true;
                reset();
                return false;
            }
            p += n;
        }
        reset();
        return !failed_;
    }
    FileCalls calls_;
    bool failed_ = false;
    bool closed_ = false;
    std::array<char, 1 << 16> buf_{};
};

// The system's text of the last failed file call.
std::string last_file_error_text();

class PrivateFileStream final : public std::ostream {
public:
    explicit PrivateFileStream(FileCalls calls) : std::ostream(nullptr), buf_(std::move(calls)) { rdbuf(&buf_); }
    bool close_file() { return buf_.close_file(); }

private:
    PrivateFileBuf buf_;
};

}  // namespace ombrel
