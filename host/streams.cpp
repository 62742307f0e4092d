/*
 * Wraps a std::string as a CLAP output or input stream, with each stream's ctx pointing back at
 * its wrapper. Reads state files through readSmallFile with a size cap and turns each outcome into
 * a one-line reason.
 */
#include "streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "small_file.h"

namespace host {

StringOutput::StringOutput(std::string* text) : text_(text) {
    // ctx holds this, so the wrapper must stay at its address while the plug-in uses clap().
    stream_.ctx = this;
    stream_.write = [](const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t {
        static_cast<StringOutput*>(s->ctx)->text_->append(static_cast<const char*>(data), size);
        return static_cast<int64_t>(size);
    };
}

StringInput::StringInput(const std::string& text) : text_(text) {
    stream_.ctx = this;
    stream_.read = [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
        auto* self = static_cast<StringInput*>(s->ctx);
        // Returns fewer bytes near the end and 0 at the end. For example, 10 bytes of text with
        // at_ 8 and a request of 4 gives 2.
        const size_t n = std::min<size_t>(size, self->text_.size() - self->at_);
        std::memcpy(buffer, self->text_.data() + self->at_, n);
        self->at_ += n;
        return static_cast<int64_t>(n);
    };
}

bool readStateFile(const std::string& path, std::string* text, std::string* error, const std::string& what) {
    int osError = 0;
    text->clear();
    const SmallFile r = readSmallFile(path, kStateMaxBytes, text, &osError);
    const std::string file = what + " '" + path + "'";
    switch (r) {
    case SmallFile::Read:
        // An empty regular file counts as a failure, not as an empty state.
        if (!text->empty()) return true;
        *error = file + " is empty";
        break;
    case SmallFile::Missing:
        *error = osError == ENOENT ? file + " not found" : "cannot read " + file + ": " + std::strerror(osError);
        break;
    case SmallFile::NotRegular: *error = file + " is not a regular file"; break;
    case SmallFile::ReadError: *error = "cannot read " + file + ": " + std::strerror(osError); break;
    case SmallFile::TooLarge:
        *error = file + " is larger than " + std::to_string(kStateMaxBytes >> 20) + " MiB, more than any saved state";
        break;
    }
    // Cleared on every failure, so no partial content reaches the caller.
    text->clear();
    return false;
}

}  // namespace host
