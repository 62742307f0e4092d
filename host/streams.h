// The state's byte streams in memory, and state or preset files read by
// one bounded rule: regular files only (a FIFO or a device would block or
// never end), at most the largest state the plug-in takes.
#pragma once
#include <clap/stream.h>

#include <string>

namespace host {

// A stream the plug-in writes into a string.
class StringOutput {
public:
    explicit StringOutput(std::string* text);
    const clap_ostream_t* clap() const { return &stream_; }

private:
    std::string* text_;
    clap_ostream_t stream_{};
};

// A stream the plug-in reads a string from.
class StringInput {
public:
    explicit StringInput(const std::string& text);
    const clap_istream_t* clap() const { return &stream_; }

private:
    const std::string& text_;
    size_t at_ = 0;
    clap_istream_t stream_{};
};

// The text of a saved state or preset file; false with a one-line reason
// (not found, not a regular file, unreadable, too large, empty). `what`
// names the file in the reason ("state file", "the remembered sound").
bool readStateFile(const std::string& path, std::string* text, std::string* error,
                   const std::string& what = "state file");

}  // namespace host
