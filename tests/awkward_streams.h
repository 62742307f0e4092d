// State streams that behave as some hosts' do: an output that takes few
// bytes per call or fails after a number of them, an input that hands out
// odd chunks or fails at its end.
#pragma once
#include <clap/stream.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace testutil {

// Collects whatever the write callback accepts into data. The callback finds this object through
// ctx, so a copy's stream still points at the original object.
class OutputStream {
public:
    explicit OutputStream(size_t maxPerCall = SIZE_MAX, size_t failAfter = SIZE_MAX)
        : maxPerCall_(maxPerCall), failAfter_(failAfter) {
        stream_.ctx = this;
        stream_.write = [](const clap_ostream_t* s, const void* buf, uint64_t size) -> int64_t {
            auto* self = static_cast<OutputStream*>(s->ctx);
            // Once failAfter_ bytes are held, every further write returns -1 and appends nothing.
            if (self->data.size() >= self->failAfter_) return -1;
            // Takes the smallest of the request, the per-call limit and the room left before
            // failAfter_. For example, with failAfter 10, 8 bytes held and maxPerCall 4, a 5-byte
            // write takes 2 bytes.
            const size_t n = std::min<size_t>(
                {static_cast<size_t>(size), self->maxPerCall_, self->failAfter_ - self->data.size()});
            self->data.append(static_cast<const char*>(buf), n);
            return static_cast<int64_t>(n);
        };
    }
    const clap_ostream_t* clap() const { return &stream_; }
    std::string data;

private:
    size_t maxPerCall_, failAfter_;
    clap_ostream_t stream_{};
};

// Hands data_ to the reader in chunks of at most maxPerCall_ bytes, reaching this object through
// ctx as OutputStream does.
class InputStream {
public:
    explicit InputStream(std::string data, size_t maxPerCall = SIZE_MAX, bool failAtEnd = false)
        : data_(std::move(data)), maxPerCall_(maxPerCall), failAtEnd_(failAtEnd) {
        stream_.ctx = this;
        stream_.read = [](const clap_istream_t* s, void* buf, uint64_t size) -> int64_t {
            auto* self = static_cast<InputStream*>(s->ctx);
            // Past the last byte, a read returns 0, or -1 when failAtEnd_ is set.
            if (self->pos_ >= self->data_.size()) return self->failAtEnd_ ? -1 : 0;
            const size_t n =
                std::min<size_t>({static_cast<size_t>(size), self->maxPerCall_, self->data_.size() - self->pos_});
            std::memcpy(buf, self->data_.data() + self->pos_, n);
            self->pos_ += n;
            return static_cast<int64_t>(n);
        };
    }
    const clap_istream_t* clap() const { return &stream_; }

private:
    std::string data_;
    // Bytes already handed out; reads only move it forward.
    size_t pos_ = 0, maxPerCall_;
    bool failAtEnd_;
    clap_istream_t stream_{};
};

}  // namespace testutil
