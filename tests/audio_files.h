// Whole audio files for the tests, one vector of samples per channel.
#pragma once
#include <sndfile.h>

#include <string>
#include <vector>

namespace testaudio {

using Channels = std::vector<std::vector<float>>;

// False when the file cannot be made or takes fewer frames than given.
inline bool write(const std::string& path, const Channels& c, int rate, int format) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = static_cast<int>(c.size());
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    std::vector<float> interleaved(c[0].size() * c.size());
    for (size_t k = 0; k < c[0].size(); ++k)
        for (size_t ch = 0; ch < c.size(); ++ch) interleaved[k * c.size() + ch] = c[ch][k];
    const sf_count_t frames = static_cast<sf_count_t>(c[0].size());
    const bool complete = sf_writef_float(f, interleaved.data(), frames) == frames;
    return sf_close(f) == 0 && complete;
}

// Every frame the file holds; empty when it cannot be read.
inline Channels read(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    Channels c(static_cast<size_t>(info.channels), std::vector<float>(static_cast<size_t>(got)));
    for (size_t k = 0; k < static_cast<size_t>(got); ++k)
        for (size_t ch = 0; ch < c.size(); ++ch) c[ch][k] = interleaved[k * c.size() + ch];
    return c;
}

}  // namespace testaudio
