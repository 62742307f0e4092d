// Audio read and written a block at a time, so a render holds a few blocks
// whatever the length of the file. Channels are separate buffers, as the
// plug-in takes them.
#pragma once
#include <sndfile.h>

#include <cstddef>
#include <string>
#include <vector>

using ChannelBuffers = std::vector<std::vector<float>>;

// Where the audio to render comes from.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    double rate() const { return rate_; }
    int channels() const { return channels_; }
    // The length the source gives in advance (for the progress bar).
    size_t announcedFrames() const { return announced_; }
    // The next frames into the first `frames` samples of each buffer;
    // fewer only at the end.
    virtual size_t read(ChannelBuffers& to, size_t frames) = 0;
    // The source held less than it announced (a file cut short).
    bool incomplete() const { return incomplete_; }

protected:
    double rate_ = 0;
    int channels_ = 0;
    size_t announced_ = 0;
    bool incomplete_ = false;
};

// Audio already in memory (the built-in bass line).
class MemorySource : public AudioSource {
public:
    MemorySource(double rate, ChannelBuffers channels);
    size_t read(ChannelBuffers& to, size_t frames) override;

private:
    ChannelBuffers data_;
    size_t at_ = 0;
};

// A file libsndfile reads (WAV, FLAC, AIFF; mono or stereo).
class FileSource : public AudioSource {
public:
    // False with the reason when the file cannot be rendered.
    bool open(const std::string& path, std::string* error);
    ~FileSource() override;
    size_t read(ChannelBuffers& to, size_t frames) override;

private:
    SNDFILE* file_ = nullptr;
    std::vector<float> interleaved_;
    size_t read_ = 0;
};

// The output file, written beside the target as NAME.partial and renamed at
// the end: a failed run leaves no file that looks complete.
class AudioSink {
public:
    // The container and sample format for the file's extension; 0 when the
    // extension is not one the renderer writes.
    static int formatFor(const std::string& path);
    static std::string partialOf(const std::string& path) { return path + ".partial"; }

    bool open(const std::string& path, double rate, int channels, std::string* error);
    ~AudioSink();
    // The first `frames` samples of each buffer, from `offset` on.
    bool write(const ChannelBuffers& from, size_t offset, size_t frames);
    // Closes the file and gives it its name.
    bool finish();

private:
    std::string path_;
    SNDFILE* file_ = nullptr;
    int channels_ = 0;
    std::vector<float> interleaved_;
};
