/*
 * Moves audio between per-channel float buffers and libsndfile's interleaved frames. MemorySource
 * plays buffers it is given, and FileSource reads a mono or stereo file. Each source records its
 * rate, channel count and announced frame count. FileSource also flags a file whose data stops
 * short of what its header claims. AudioSink writes to the partial path from partialOf and renames
 * it to the real path only in finish, so an unfinished or failed write leaves no file at that
 * path.
 */
#include "audio_stream.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace {

// libsndfile reads a file whose header claims more data than there is as
// far as the data goes; its log notes the claimed size with "(should be N)"
// on the data chunk's line ("data" in WAV, "SSND" in AIFF).
bool logNotesShortData(SNDFILE* f) {
    char log[8192] = {};
    // The log is copied into an 8 KiB buffer and then scanned line by line.
    sf_command(f, SFC_GET_LOG_INFO, log, sizeof log);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if ((line.rfind("data", 0) == 0 || line.rfind("SSND", 0) == 0) && line.find("(should be") != std::string::npos)
            return true;
    return false;
}

}  // namespace

MemorySource::MemorySource(double rate, ChannelBuffers channels) : data_(std::move(channels)) {
    rate_ = rate;
    channels_ = static_cast<int>(data_.size());
    // The length comes from the first channel; read needs every channel to be at least that long.
    announced_ = data_.empty() ? 0 : data_[0].size();
}

size_t MemorySource::read(ChannelBuffers& to, size_t frames) {
    // Limited to the frames left: with 1000 announced, at_ at 900 and 256 asked, 100 are copied.
    // At the end the result is 0.
    const size_t n = std::min(frames, announced_ - at_);
    for (int c = 0; c < channels_; ++c)
        std::copy_n(data_[c].begin() + static_cast<long>(at_), n, to[c].begin());
    at_ += n;
    return n;
}

bool FileSource::open(const std::string& path, std::string* error) {
    SF_INFO info{};
    file_ = sf_open(path.c_str(), SFM_READ, &info);
    if (!file_) {
        *error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    // On this path file_ stays open, and the destructor closes it.
    if (info.channels < 1 || info.channels > 2) {
        *error = path + ": " + std::to_string(info.channels) + " channels; only mono and stereo are supported";
        return false;
    }
    rate_ = info.samplerate;
    channels_ = info.channels;
    // A negative frame count is clamped to 0.
    announced_ = static_cast<size_t>(std::max<sf_count_t>(info.frames, 0));
    incomplete_ = logNotesShortData(file_);
    return true;
}

FileSource::~FileSource() {
    if (file_) sf_close(file_);
}

size_t FileSource::read(ChannelBuffers& to, size_t frames) {
    interleaved_.resize(frames * static_cast<size_t>(channels_));
    const sf_count_t got = sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(frames));
    const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    for (size_t k = 0; k < n; ++k)
        for (int c = 0; c < channels_; ++c) to[c][k] = interleaved_[k * channels_ + c];
    read_ += n;
    // The log check in open catches short uncompressed data; compressed files show it only when
    // reading ends early.
    if (n < frames && read_ < announced_) incomplete_ = true;  // a compressed file cut short
    return n;
}

int AudioSink::formatFor(const std::string& path) {
    const size_t dot = path.rfind('.');
    // Takes the text after the last dot and lowercases it, so "Mix.WAV" gives wav; any other
    // extension gives format 0.
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == "wav") return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (ext == "flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    if (ext == "aif" || ext == "aiff") return SF_FORMAT_AIFF | SF_FORMAT_FLOAT;
    return 0;
}

bool AudioSink::open(const std::string& path, double rate, int channels, std::string* error) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = formatFor(path);
    path_ = path;
    channels_ = channels;
    // Writing goes to the partial file, so the path itself only appears after a successful finish.
    file_ = sf_open(partialOf(path).c_str(), SFM_WRITE, &info);
    if (!file_) *error = "cannot write " + path + ": " + sf_strerror(nullptr);
    return file_ != nullptr;
}

AudioSink::~AudioSink() {
    // A finished sink has file_ null, so only an unfinished sink closes and deletes its partial
    // file.
    if (!file_) return;
    sf_close(file_);
    std::remove(partialOf(path_).c_str());
}

bool AudioSink::write(const ChannelBuffers& from, size_t offset, size_t frames) {
    interleaved_.resize(frames * static_cast<size_t>(channels_));
    for (size_t k = 0; k < frames; ++k)
        for (int c = 0; c < channels_; ++c) interleaved_[k * channels_ + c] = from[c][offset + k];
    return sf_writef_float(file_, interleaved_.data(), static_cast<sf_count_t>(frames)) ==
           static_cast<sf_count_t>(frames);
}

bool AudioSink::finish() {
    const bool closed = sf_close(file_) == 0;
    file_ = nullptr;
    const std::string partial = partialOf(path_);
    // The real path receives the file only when both the close and the rename succeed; otherwise
    // the partial is removed and false is returned.
    if (closed && std::rename(partial.c_str(), path_.c_str()) == 0) return true;
    std::remove(partial.c_str());
    return false;
}
