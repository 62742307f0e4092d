// A response made ready to play on one instance at one host rate: resampled,
// normalised and planned, one convolver per output channel. Built and freed
// off the audio thread (hand it over with Handover<ImpulseVoice>); the audio
// thread only calls process, matchRight and reset.
#pragma once
#include <memory>
#include <vector>

#include "convolver.h"
#include "impulse.h"

namespace tal {

class ImpulseVoice {
public:
    // channels: the instance's outputs, 1 or 2 (see impulseAtRate for what a
    // stereo response plays on each, and what it throws).
    ImpulseVoice(std::shared_ptr<const Impulse> source, double rate, int channels);

    // Channel 0 is the left (or only) output, 1 the right (channel <
    // channels()); any n, in == out allowed. Allocates nothing, locks nothing.
    void process(int channel, const float* in, float* out, int n) { convolvers_[channel].process(in, out, n); }
    // Two different responses (a stereo one on a stereo instance): the right
    // channel must run even when its input equals the left's. With one, a
    // host's identical channels need the left alone, and when they part the
    // right continues from the left (matchRight).
    bool distinctRight() const { return distinct_; }
    void matchRight();
    void reset();
    // One channel's history forgotten (the others play on).
    void resetChannel(int channel) { convolvers_[channel].reset(); }

    int channels() const { return static_cast<int>(convolvers_.size()); }
    double rate() const { return rate_; }
    // What it was made from: to make it again at another rate, and for display.
    const std::shared_ptr<const Impulse>& source() const { return source_; }

    ImpulseVoice* next = nullptr;  // Handover's list of retired voices

private:
    std::shared_ptr<const Impulse> source_;
    double rate_;
    bool distinct_;
    std::vector<Convolver> convolvers_;
};

}  // namespace tal
