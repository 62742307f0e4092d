/*
 * Turns a mono or stereo impulse-response file into trimmed samples, and those samples into
 * responses at a target rate and level. loadImpulseFile opens only regular files and reads at most
 * one frame past the length limit through libsndfile. It splits the channels and passes them to
 * makeImpulse, which checks rate, length, finiteness and silence and trims quiet ends.
 * impulseAtRate picks the channel layout and sets one gain from a weighted spectral level at the
 * file's own rate, then resamples, trims again and scales. impulseCurve and impulseLevelDb reuse
 * the same spectra.
 */
#include "impulse.h"

#include <fcntl.h>
#include <kiss_fftr.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "response.h"

namespace tal {

namespace {

constexpr double kPi = 3.141592653589793;

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Always returns false, so callers can write `return fail(...)`; message must point somewhere.
bool fail(const std::string& name, const std::string& problem, std::string* message) {
    *message = name + ": " + problem;
    return false;
}

// ---- Reading ---------------------------------------------------------------

// A descriptor of the regular file at path, opened without blocking and
// checked again once open (the name may point elsewhere by then); -1 with
// the reason in *problem.
int openRegular(const std::string& path, std::string* problem) {
    struct stat st;
    constexpr const char* kNotFile = "is not a file but a FIFO, socket or device";
    // stat comes first so a missing file or a folder gets its own phrase. O_NONBLOCK keeps open()
    // from waiting on a FIFO swapped in after the check, and fstat re-checks what was actually
    // opened.
    if (stat(path.c_str(), &st) != 0) {
        *problem = errno == ENOENT ? "no such file" : std::string("cannot be read (") + std::strerror(errno) + ")";
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *problem = S_ISDIR(st.st_mode) ? "is a folder" : kNotFile;
        return -1;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *problem = std::string("cannot be read (") + std::strerror(errno) + ")";
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *problem = kNotFile;
        return -1;
    }
    return fd;
}

// Closes the descriptor on every return path; sf_open_fd is told not to close it, so this is its
// only closer.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// libsndfile's reason as a phrase: "Channel count is zero." -> "channel count is zero".
std::string soundFileReason(SNDFILE* f) {
    std::string s = sf_strerror(f);
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

struct SoundFileClose {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

std::string secondsText(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

std::string rateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g kHz", rate / 1000);
    return text;
}

bool tooLong(const std::string& name, double seconds, double rate, std::string* message) {
    // The limit is whichever cap is shorter at this rate. A seconds of 0 means the true length is
    // unknown, and the message then says "more than" the limit.
    const double limit = std::min(kImpulseMaxSeconds, kImpulseMaxFrames / rate);
    return fail(name, "is " + (seconds > 0 ? secondsText(seconds) : "more than " + secondsText(limit)) +
                          " long; the limit is " + secondsText(limit) + " at " + rateText(rate), message);
}

// At most `limit` + 1 frames, so that a longer file is told apart without
// reading it all; false on a read error.
bool readFrames(SNDFILE* f, int channels, long limit, std::vector<float>& interleaved) {
    // Reads in chunks and grows the buffer only as frames arrive, so a header claiming a huge
    // count allocates nothing up front. With limit 100000 it asks for 65536 frames and then 34465,
    // i.e. limit + 1 in all.
    constexpr long kChunk = 65536;
    long frames = 0;
    while (frames <= limit) {
        const long want = std::min(kChunk, limit + 1 - frames);
        interleaved.resize(static_cast<size_t>((frames + want) * channels));
        const sf_count_t got = sf_readf_float(f, interleaved.data() + frames * channels, want);
        if (got < 0) return false;
        frames += static_cast<long>(got);
        if (got < want) break;
    }
    interleaved.resize(static_cast<size_t>(frames * channels));
    // A short read can also come from an error, so sf_error decides success.
    return sf_error(f) == SF_ERR_NO_ERROR;
}

// ---- Checking and trimming ---------------------------------------------------

// [first, end) of the samples that matter, in both channels alike: from the
// first within `leadDb` of the peak to the last within kImpulseTailDb.
std::pair<size_t, size_t> significantRange(const std::vector<float>& l, const std::vector<float>& r, float peak,
                                           double leadDb) {
    // Thresholds are linear amplitudes: a leadDb of -60 on a peak of 0.5 gives 0.0005.
    const float lead = peak * static_cast<float>(std::pow(10.0, leadDb / 20));
    const float tail = peak * static_cast<float>(std::pow(10.0, kImpulseTailDb / 20));
    auto loud = [&](size_t k, float level) {
        return std::fabs(l[k]) >= level || (!r.empty() && std::fabs(r[k]) >= level);
    };
    size_t first = 0, end = l.size();
    while (!loud(first, lead)) ++first;
    while (!loud(end - 1, tail)) --end;
    return {first, end};
}

float peakOf(const std::vector<float>& v) {
    float peak = 0;
    for (float x : v) peak = std::max(peak, std::fabs(x));
    return peak;
}

bool allFinite(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// ---- Spectra ------------------------------------------------------------------

struct FftFree {
    void operator()(kiss_fftr_state* s) const { kiss_fftr_free(s); }
};

// |FFT(h)|^2 at nfft (a power of two, at least h's length) / 2 + 1 bins.
std::vector<double> powerSpectrum(const std::vector<float>& h, int nfft) {
    // The frame is h zero-padded to nfft, so h must be no longer than nfft; only nfft / 2 + 1 bins
    // come out of a real transform.
    std::unique_ptr<kiss_fftr_state, FftFree> fft(kiss_fftr_alloc(nfft, 0, nullptr, nullptr));
    if (!fft) throw std::bad_alloc();
    std::vector<float> frame(nfft, 0.0f);
    std::copy(h.begin(), h.end(), frame.begin());
    std::vector<kiss_fft_cpx> spectrum(nfft / 2 + 1);
    kiss_fftr(fft.get(), frame.data(), spectrum.data());
    std::vector<double> power(spectrum.size());
    for (size_t b = 0; b < spectrum.size(); ++b)
        power[b] = double(spectrum[b].r) * spectrum[b].r + double(spectrum[b].i) * spectrum[b].i;
    return power;
}

// At least 1 Hz per bin, so the bass octaves hold many bins.
int spectrumSize(size_t length, double rate) {
    // Doubles until n covers both the length and the rate, so rate / n is at most 1 Hz: 48 kHz
    // with 30000 taps gives n = 65536 and bins of about 0.73 Hz.
    int n = 2;
    while (n < static_cast<int>(length) || n < rate) n *= 2;
    return n;
}

// |b0 + b1 z^-1 + b2 z^-2|^2 on the unit circle, from cos w and cos 2w.
double polyPower(double b0, double b1, double b2, double c1, double c2) {
    // Multiplying the polynomial at e^-jw by its conjugate leaves cross terms 2(b0 b1 + b1 b2) cos
    // w and 2 b0 b2 cos 2w.
    return b0 * b0 + b1 * b1 + b2 * b2 + 2 * (b0 * b1 + b1 * b2) * c1 + 2 * b0 * b2 * c2;
}

// BS.1770's K-weighting (its shelf and high-pass as published at 48 kHz).
double kWeightPower(double f) {
    // The frequency is placed against 48 kHz, the coefficients' own rate, whatever the response's
    // rate is; c2 is cos 2w = 2 cos² w - 1.
    const double c1 = std::cos(2 * kPi * f / 48000.0), c2 = 2 * c1 * c1 - 1;
    const double shelf = polyPower(1.53512485958697, -2.69169618940638, 1.19839281085285, c1, c2) /
                         polyPower(1.0, -1.69065929318241, 0.73248077421585, c1, c2);
    const double high = polyPower(1.0, -2.0, 1.0, c1, c2) / polyPower(1.0, -1.99004745483398, 0.99007225036621, c1, c2);
    return shelf * high;
}

// w(f) of the header: per octave, a bass through a passive pickup, heard
// through K.
double levelWeight(double f) {
    // The factors are the power responses of a second-order high-pass at 35 Hz (0.5 there) and a
    // first-order low-pass at 2 kHz. Dividing by f gives each octave equal weight, since an octave
    // at f spans bins in proportion to f.
    constexpr double kLow = 35.0, kHigh = 2000.0;
    const double low2 = (f / kLow) * (f / kLow);
    const double hp = low2 * low2 / (1 + low2 * low2);
    const double lp = 1 / (1 + (f / kHigh) * (f / kHigh));
    return hp * lp * kWeightPower(f) / f;
}

double levelPower(const std::vector<double>& power, int nfft, double rate) {
    // Computes a weighted mean of bin power from 20 Hz up to 20 kHz or Nyquist, whichever is
    // lower, with DC skipped. Dividing by the summed weights makes the result independent of their
    // scale.
    const double binHz = rate / nfft;
    const double top = std::min(20000.0, rate / 2);
    double sum = 0, weights = 0;
    for (size_t b = 1; b < power.size(); ++b) {
        const double f = static_cast<double>(b) * binHz;
        if (f < 20.0 || f > top) continue;
        const double w = levelWeight(f);
        sum += w * power[b];
        weights += w;
    }
    return sum / weights;
}

// The channels whose level sets the gain, and the gain: a stereo pair
// keeps its balance (one gain for the mean of both levels).
std::vector<std::vector<float>> layoutFor(const Impulse& ir, int channels) {
    // Mono keeps its one channel and stereo into two outputs keeps both. Stereo into one output is
    // averaged sample by sample into a single mid response.
    if (ir.channels() == 1) return {ir.left};
    if (channels >= 2) return {ir.left, ir.right};
    std::vector<float> mid(ir.left.size());
    for (size_t k = 0; k < mid.size(); ++k) mid[k] = 0.5f * (ir.left[k] + ir.right[k]);
    return {mid};
}

double normalisingGain(const std::vector<std::vector<float>>& responses, double rate) {
    double power = 0;
    for (const std::vector<float>& h : responses) {
        const int nfft = spectrumSize(h.size(), rate);
        power += levelPower(powerSpectrum(h, nfft), nfft, rate);
    }
    // The mean power over the responses makes a pair share one gain. The gain 1 / sqrt(power)
    // brings the weighted level to 1, so a power of 4 gives 0.5.
    power /= static_cast<double>(responses.size());
    return power > 0 ? 1 / std::sqrt(power) : 0.0;
}

// ---- Resampling ---------------------------------------------------------------

// Input samples on either side of an impulse that libsamplerate's best
// converter rings over (measured: 134 when upsampling, 134 / ratio when
// downsampling, down to -140 dB).
constexpr double kResamplerReach = 140.0;

// libsamplerate's best converter, with zeros on both sides so that the
// band-limited onset and end keep their ringing; samples scaled by
// from / to, since an impulse response's gain is the sum of its samples
// and there are to / from times as many.
std::vector<float> resample(const std::vector<float>& h, double from, double to) {
    const double ratio = to / from;
    if (!src_is_valid_ratio(ratio)) throw std::invalid_argument("rates more than 256 times apart");
    // Pads by the ringing reach in input samples. Going from 48 kHz to 44.1 kHz (ratio 0.91875),
    // ceil(140 / 0.91875) = 153 zeros go on each side.
    const size_t pad = static_cast<size_t>(std::ceil(kResamplerReach / std::min(ratio, 1.0)));
    std::vector<float> in(pad, 0.0f);
    in.insert(in.end(), h.begin(), h.end());
    in.resize(in.size() + pad, 0.0f);
    // Room for every frame the ratio implies plus 16 spare; output_frames_gen then trims to what
    // was made.
    std::vector<float> out(static_cast<size_t>(std::ceil(static_cast<double>(in.size()) * ratio)) + 16);
    SRC_DATA d{};
    d.data_in = in.data();
    d.input_frames = static_cast<long>(in.size());
    d.data_out = out.data();
    d.output_frames = static_cast<long>(out.size());
    d.end_of_input = 1;
    d.src_ratio = ratio;
    if (src_simple(&d, SRC_SINC_BEST_QUALITY, 1) != 0) throw std::bad_alloc();
    out.resize(static_cast<size_t>(d.output_frames_gen));
    // Going from 44.1 kHz to 96 kHz scales each sample by 0.459375, which keeps the sum of
    // samples, the DC gain, in place.
    const float scale = static_cast<float>(from / to);
    for (float& v : out) v *= scale;
    return out;
}

// Resampled responses cut to their onset's ringing and their tail, both
// channels alike.
void resampleAll(std::vector<std::vector<float>>& responses, double from, double to) {
    float peak = 0;
    for (std::vector<float>& h : responses) {
        h = resample(h, from, to);
        peak = std::max(peak, peakOf(h));
    }
    // A silent result has nothing to trim against and is returned whole.
    if (peak == 0) return;
    static const std::vector<float> none;
    // The onset threshold here keeps the resampler's pre-ringing. One range cuts every channel, so
    // the channels stay aligned.
    const auto [first, end] = significantRange(responses[0], responses.size() > 1 ? responses[1] : none, peak,
                                               kImpulseRingingDb);
    for (std::vector<float>& h : responses) h = std::vector<float>(h.begin() + first, h.begin() + end);
}

}  // namespace

bool makeImpulse(std::string name, double rate, std::vector<float> left, std::vector<float> right, Impulse* out,
                 std::string* message) {
    // Written as a negated range test, so a NaN rate fails too.
    if (!(rate >= kImpulseMinRate && rate <= kImpulseMaxRate))
        return fail(name, "sample rate " + rateText(rate) + " is outside 8 to 768 kHz", message);
    if (left.empty()) return fail(name, "holds no samples", message);
    if (!right.empty() && right.size() != left.size()) return fail(name, "channels of different lengths", message);
    const double seconds = static_cast<double>(left.size()) / rate;
    if (seconds > kImpulseMaxSeconds || left.size() > static_cast<size_t>(kImpulseMaxFrames))
        return tooLong(name, seconds, rate, message);
    if (!allFinite(left) || !allFinite(right)) return fail(name, "holds NaN or infinite samples", message);
    const float peak = std::max(peakOf(left), peakOf(right));
    if (peak == 0) return fail(name, "holds only silence", message);
    // Onset and tail are found across both channels at once, and the same [first, end) cuts each.
    const auto [first, end] = significantRange(left, right, peak, kImpulseOnsetDb);
    Impulse ir;
    ir.name = std::move(name);
    ir.rate = rate;
    ir.left.assign(left.begin() + first, left.begin() + end);
    if (!right.empty()) ir.right.assign(right.begin() + first, right.begin() + end);
    *out = std::move(ir);
    return true;
}

bool loadImpulseFile(const std::string& path, Impulse* out, std::string* message) {
    const std::string name = baseName(path);
    std::string problem;
    // f is declared after fd, so it is destroyed first: the sound file closes before its
    // descriptor does.
    const Descriptor fd{openRegular(path, &problem)};
    if (fd.fd < 0) return fail(name, problem, message);
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SoundFileClose> f(sf_open_fd(fd.fd, SFM_READ, &info, SF_FALSE));
    // With no handle, sf_strerror reports why the open failed.
    if (!f) return fail(name, "not an audio file that can be read (" + soundFileReason(nullptr) + ")", message);
    if (info.channels < 1) return fail(name, "has no channels", message);
    if (info.channels > 2)
        return fail(name, "has " + std::to_string(info.channels) + " channels; a response is mono or stereo", message);
    if (!(info.samplerate >= kImpulseMinRate && info.samplerate <= kImpulseMaxRate))
        return fail(name, "sample rate " + rateText(info.samplerate) + " is outside 8 to 768 kHz", message);
    const long limit = std::min<long>(kImpulseMaxFrames, static_cast<long>(kImpulseMaxSeconds * info.samplerate));
    // SF_COUNT_MAX stands for an unknown length, which is left to the bounded read below to judge.
    if (info.frames > limit && info.frames != SF_COUNT_MAX)
        return tooLong(name, static_cast<double>(info.frames) / info.samplerate, info.samplerate, message);
    std::vector<float> interleaved;
    if (!readFrames(f.get(), info.channels, limit, interleaved))
        return fail(name, "read error (" + soundFileReason(f.get()) + ")", message);
    const size_t frames = interleaved.size() / info.channels;
    // Getting limit + 1 frames means too long; the real length is unknown, so 0 seconds is passed.
    if (frames > static_cast<size_t>(limit)) return tooLong(name, 0, info.samplerate, message);
    std::vector<float> left(frames), right(info.channels == 2 ? frames : 0);
    for (size_t k = 0; k < frames; ++k) {
        left[k] = interleaved[k * info.channels];
        if (info.channels == 2) right[k] = interleaved[2 * k + 1];
    }
    return makeImpulse(name, info.samplerate, std::move(left), std::move(right), out, message);
}

std::string describeImpulse(const Impulse& ir) {
    return ir.name + ", " + secondsText(ir.seconds()) + ", " + rateText(ir.rate) +
           (ir.channels() == 2 ? ", stereo" : ", mono");
}

std::vector<std::vector<float>> impulseAtRate(const Impulse& ir, double rate, int channels) {
    std::vector<std::vector<float>> responses = layoutFor(ir, channels);
    // The gain is measured at the file's own rate; resample's from / to scaling keeps each
    // response's sum of samples.
    const float gain = static_cast<float>(normalisingGain(responses, ir.rate));
    // Only an exactly different rate resamples; equal rates keep the samples as they are.
    if (rate != ir.rate) resampleAll(responses, ir.rate, rate);
    for (std::vector<float>& h : responses)
        for (float& v : h) v *= gain;
    return responses;
}

double impulseLevelDb(const std::vector<float>& h, double rate) {
    const int nfft = spectrumSize(h.size(), rate);
    return 10 * std::log10(levelPower(powerSpectrum(h, nfft), nfft, rate));
}

void impulseCurve(const Impulse& ir, int channels, std::vector<double>& curve) {
    const std::vector<std::vector<float>> responses = layoutFor(ir, channels);
    const double gain = normalisingGain(responses, ir.rate);
    // Every layout response has the left channel's length, so one nfft serves them all.
    const int nfft = spectrumSize(ir.left.size(), ir.rate);
    std::vector<double> power(nfft / 2 + 1, 0.0);
    for (const std::vector<float>& h : responses) {
        const std::vector<double> p = powerSpectrum(h, nfft);
        // Averages power across channels, scaled by gain squared, so the curve shows the
        // normalised level.
        for (size_t b = 0; b < p.size(); ++b) power[b] += p[b] * gain * gain / static_cast<double>(responses.size());
    }
    const double binHz = ir.rate / nfft;
    // Each point averages the bins within a semitone either side: at 1 kHz with 1 Hz bins that is
    // bins 943 to 1060.
    const double halfBand = std::pow(2.0, 1.0 / 12);
    curve.assign(kCurvePoints, kImpulseCurveFloorDb);
    for (int k = 0; k < kCurvePoints; ++k) {
        const double f = curveFrequency(k);
        // Points at or above Nyquist keep the floor value.
        if (f >= ir.rate / 2) continue;
        const size_t lo = static_cast<size_t>(std::floor(f / halfBand / binHz));
        const size_t hi = std::min(power.size() - 1, static_cast<size_t>(std::ceil(f * halfBand / binHz)));
        double sum = 0;
        for (size_t b = lo; b <= hi; ++b) sum += power[b];
        // A band with no power gives minus infinity, which the max lifts to the floor.
        const double db = 10 * std::log10(sum / static_cast<double>(hi - lo + 1));
        curve[k] = std::max(db, kImpulseCurveFloorDb);
    }
}

}  // namespace tal
