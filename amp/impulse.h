// A cabinet's impulse response from a file (WAV, FLAC, AIFF, CAF, ... through
// libsndfile): read and checked, kept at the file's own rate, and made ready
// for a session rate (resampled, level corrected for the rate ratio,
// normalised). Nothing here runs on the audio thread.
//
// Normalisation: every response is scaled so that a bass keeps its loudness
// through it. Its level is the power gain averaged over frequency with the
// weight w(f) = 1/f * S(f) * K(f)^2 from 20 Hz to 20 kHz: 1/f gives each
// octave the same weight (a pink spectrum), S(f) is the long-term shape of a
// bass through a passive pickup (a second-order high-pass at 35 Hz, below the
// low B, and the pickup's roll-off, a first-order low-pass at 2 kHz) and
// K(f) is the K-weighting of loudness meters (ITU-R BS.1770). Plain energy
// would instead weigh the highs, where cabinets differ most and a bass has
// least: a bright cabinet would play several dB quieter than a dark one.
#pragma once
#include <string>
#include <vector>

namespace tal {

constexpr double kImpulseMaxSeconds = 10.0;
// 10 s at 192 kHz: bounds memory and the session's size at higher rates.
constexpr int kImpulseMaxFrames = 1920000;
constexpr double kImpulseMinRate = 8000.0;
constexpr double kImpulseMaxRate = 768000.0;
// Leading samples more than 60 dB below the peak (in every channel) are
// silence before the onset: dropped, so a response adds no delay. Trailing
// ones more than 120 dB below it are padding: dropped too.
constexpr double kImpulseOnsetDb = -60.0;
constexpr double kImpulseTailDb = -120.0;
// Resampled, the onset rings ahead of the file's first sample (band-limited
// to the file's rate): kept down to 80 dB below the peak, else the highs
// change by several dB. That is 0 to 10 samples before a measured cabinet's
// gradual onset, up to 2 ms before a single-sample click.
constexpr double kImpulseRingingDb = -80.0;

// A response at its file's rate, trimmed, at the file's level: what a
// session saves and what is resampled for each host rate.
struct Impulse {
    std::string name;  // the file's name, without folders, for display
    double rate = 0;   // Hz
    std::vector<float> left;
    std::vector<float> right;  // empty for a mono response

    int channels() const { return right.empty() ? 1 : 2; }
    int frames() const { return static_cast<int>(left.size()); }
    double seconds() const { return frames() / rate; }
};

// Reads a response file. False when it cannot be used: *message is then one
// line naming the file and the fault, and *out is unchanged. Only regular
// files are opened, without blocking (never a FIFO or a device).
bool loadImpulseFile(const std::string& path, Impulse* out, std::string* message);
// The same checks and trimming on samples from elsewhere (a saved session).
bool makeImpulse(std::string name, double rate, std::vector<float> left, std::vector<float> right, Impulse* out,
                 std::string* message);

// "name, 0.50 s, 44.1 kHz, stereo": for the editor and the command line.
std::string describeImpulse(const Impulse& ir);

// The responses that play at `rate` on an instance with `channels` (1 or 2)
// outputs: a stereo response on a stereo instance gives left and right;
// on a mono instance it gives their mid, (left + right) / 2; a mono response
// gives one for every channel. Resampled when the rates differ, normalised.
// Throws std::bad_alloc, or std::invalid_argument for rates more than 256
// times apart (libsamplerate's range: a 768 kHz file at under 3 kHz).
std::vector<std::vector<float>> impulseAtRate(const Impulse& ir, double rate, int channels);

// The weighted level above of h at `rate`, in dB (0 for a normalised response).
double impulseLevelDb(const std::vector<float>& h, double rate);

// The normalised response's magnitude for the plot, smoothed over a sixth of
// an octave, in dB at the curve frequencies of response.h (kImpulseCurveFloorDb
// above the file's Nyquist frequency or below the floor).
constexpr double kImpulseCurveFloorDb = -120.0;
void impulseCurve(const Impulse& ir, int channels, std::vector<double>& curve);

}  // namespace tal
