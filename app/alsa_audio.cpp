// ALSA (and through its "default" device PulseAudio or PipeWire): one
// capture and one playback device at the same rate and period, read and
// written by a dedicated real-time thread that runs the amp in between.
#include <alsa/asoundlib.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "audio.h"

namespace app {

namespace {

// openDevice asks for a buffer of period times these counts: four periods for capture, three for
// playback.
constexpr unsigned kCapturePeriods = 4;
constexpr unsigned kPlaybackPeriods = 3;
// Output queued ahead of the first input: the backend's share of the round trip.
constexpr unsigned kPrefillPeriods = 2;
// Past this wait, transfer returns -ETIMEDOUT, which run treats as an end of the audio rather than
// something to restart.
constexpr int kWaitMs = 1000;  // a device silent this long has stalled
constexpr int kAudioPriority = 70;

// Tried in this order; the first the device accepts is used, and toFloat and fromFloat handle
// exactly these three.
const snd_pcm_format_t kFormats[] = {SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S16_LE};

// Owns the PCM handle and closes it on destruction; raw holds one period.
struct Device {
    snd_pcm_t* pcm = nullptr;
    snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
    unsigned channels = 0;
    std::vector<char> raw;  // one period, interleaved, in the device's format

    ~Device() {
        if (pcm) snd_pcm_close(pcm);
    }
    // Physical sample width in bytes times channels; e.g. S16 stereo gives 2 * 2 = 4 bytes.
    size_t frameBytes() const { return static_cast<size_t>(snd_pcm_format_physical_width(format) / 8) * channels; }
};

// alsa-lib reports to stderr by itself; the program says what failed in one line.
void quiet(const char*, int, const char*, int, const char*, ...) {}

std::string failure(const char* what, const std::string& device, int err) {
    return std::string(what) + " '" + device + "': " + snd_strerror(err);
}

// Opens without blocking (a busy or absent device must not hang the
// start), then sets up interleaved samples in the first format the device
// takes, at the rate and period asked.
bool openDevice(Device& d, const std::string& name, snd_pcm_stream_t stream, unsigned channels, unsigned* rate,
                snd_pcm_uframes_t* period, unsigned periods, std::string* error) {
    const bool capture = stream == SND_PCM_STREAM_CAPTURE;
    const char* what = capture ? "cannot open ALSA capture device" : "cannot open ALSA playback device";
    // Nonblocking mode also makes reads and writes return -EAGAIN instead of waiting, which
    // transfer handles.
    int err = snd_pcm_open(&d.pcm, name.c_str(), stream, SND_PCM_NONBLOCK);
    if (err < 0) {
        // A null pcm keeps the destructor from closing a handle that never opened.
        d.pcm = nullptr;
        *error = failure(what, name, err);
        return false;
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(d.pcm, hw);
    err = snd_pcm_hw_params_set_access(d.pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    // Formats are only tested while err is 0, so a refused access mode leaves the format unknown,
    // which is then turned into -EINVAL.
    for (snd_pcm_format_t f : kFormats) {
        if (err == 0 && snd_pcm_hw_params_test_format(d.pcm, hw, f) == 0) {
            d.format = f;
            break;
        }
    }
    if (err == 0 && d.format == SND_PCM_FORMAT_UNKNOWN) err = -EINVAL;
    if (err == 0) err = snd_pcm_hw_params_set_format(d.pcm, hw, d.format);
    d.channels = channels;
    // The _near calls may grant other channel counts, rates and periods; the granted values go
    // back through the pointers, and open compares the two devices' results.
    if (err == 0) err = snd_pcm_hw_params_set_channels_near(d.pcm, hw, &d.channels);
    if (err == 0) err = snd_pcm_hw_params_set_rate_near(d.pcm, hw, rate, nullptr);
    int dir = 0;
    if (err == 0) err = snd_pcm_hw_params_set_period_size_near(d.pcm, hw, period, &dir);
    // Sized from the period as granted, e.g. 256 frames times 4 periods gives 1024.
    snd_pcm_uframes_t buffer = *period * periods;
    if (err == 0) err = snd_pcm_hw_params_set_buffer_size_near(d.pcm, hw, &buffer);
    if (err == 0) err = snd_pcm_hw_params(d.pcm, hw);
    // Reads back the period that snd_pcm_hw_params finally set.
    if (err == 0) snd_pcm_hw_params_get_period_size(hw, period, &dir);
    if (err < 0) {
        *error = failure(capture ? "cannot set up ALSA capture device" : "cannot set up ALSA playback device", name, err);
        return false;
    }
    if (!capture) {
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_sw_params_current(d.pcm, sw);
        // Playback starts by itself only once two periods are queued, which the silent prefill in
        // restart supplies.
        snd_pcm_sw_params_set_start_threshold(d.pcm, sw, *period * kPrefillPeriods);
        snd_pcm_sw_params(d.pcm, sw);
    }
    return true;
}

// Only channel 0 is read; S32 is divided by 2^31 and S16 by 32768, so full scale maps to [-1, 1).
void toFloat(const Device& d, float* out, snd_pcm_uframes_t frames) {
    for (snd_pcm_uframes_t k = 0; k < frames; ++k) {
        const size_t at = k * d.channels;  // the first channel is the instrument
        if (d.format == SND_PCM_FORMAT_FLOAT_LE) out[k] = reinterpret_cast<const float*>(d.raw.data())[at];
        else if (d.format == SND_PCM_FORMAT_S32_LE) out[k] = static_cast<float>(reinterpret_cast<const int32_t*>(d.raw.data())[at] / 2147483648.0);
        else out[k] = reinterpret_cast<const int16_t*>(d.raw.data())[at] / 32768.0f;
    }
}

// Channel 1 gets right and every other channel gets left; values are clamped to [-1, 1] and scaled
// by 2^31-1 or 32767, so +1 does not overflow.
void fromFloat(Device& d, const float* left, const float* right, snd_pcm_uframes_t frames) {
    for (snd_pcm_uframes_t k = 0; k < frames; ++k)
        for (unsigned c = 0; c < d.channels; ++c) {
            const float v = std::clamp(c == 1 ? right[k] : left[k], -1.0f, 1.0f);
            const size_t at = k * d.channels + c;
            if (d.format == SND_PCM_FORMAT_FLOAT_LE) reinterpret_cast<float*>(d.raw.data())[at] = v;
            else if (d.format == SND_PCM_FORMAT_S32_LE) reinterpret_cast<int32_t*>(d.raw.data())[at] = static_cast<int32_t>(std::lrint(v * 2147483647.0));
            else reinterpret_cast<int16_t*>(d.raw.data())[at] = static_cast<int16_t>(std::lrint(v * 32767.0f));
        }
}

class AlsaAudio : public AudioBackend {
public:
    // Empty names select "default". Capture opens first as mono, and the rate and period it is
    // granted are what playback must then match.
    bool open(const Options& o, std::string* error) {
        const std::string in = o.input.empty() ? "default" : o.input;
        const std::string out = o.output.empty() ? "default" : o.output;
        rate_ = o.rate;
        period_ = o.block;
        if (!openDevice(capture_, in, SND_PCM_STREAM_CAPTURE, 1, &rate_, &period_, kCapturePeriods, error)) return false;
        unsigned playRate = rate_;
        snd_pcm_uframes_t playPeriod = period_;
        if (!openDevice(playback_, out, SND_PCM_STREAM_PLAYBACK, 2, &playRate, &playPeriod, kPlaybackPeriods, error))
            return false;
        if (playRate != rate_ || playPeriod != period_) {
            *error = "ALSA devices '" + in + "' and '" + out + "' do not agree on rate and period (try --rate or --block)";
            return false;
        }
        // All buffers are sized once here for the agreed period; run and transfer never resize
        // them.
        capture_.raw.assign(period_ * capture_.frameBytes(), 0);
        playback_.raw.assign(period_ * playback_.frameBytes(), 0);
        input_.assign(period_, 0.0f);
        left_.assign(period_, 0.0f);
        right_.assign(period_, 0.0f);
        return true;
    }

    ~AlsaAudio() override { stop(); }

    const char* name() const override { return "ALSA"; }
    double rate() const override { return rate_; }
    uint32_t blockFrames() const override { return static_cast<uint32_t>(period_); }
    uint32_t maxFrames() const override { return static_cast<uint32_t>(period_); }

    bool start(Amp& amp, std::string* error) override {
        amp_ = &amp;
        std::string why;
        if (!restart(&why)) {
            *error = why;
            return false;
        }
        // running_ is set before the thread exists, so the first check in run sees true.
        running_ = true;
        thread_ = std::thread([this] { run(); });
        sched_param sp{};
        sp.sched_priority = kAudioPriority;
        pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &sp);  // without the right, normal priority
        return true;
    }

    void stop() override {
        // run sees the flag after its current period, stops the amp on its own thread, and then
        // join returns.
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

    int64_t inputLatency() const override { return static_cast<int64_t>(period_); }
    // The silent prefill is two periods. One of them is counted as output delay: e.g. 128 frames
    // gives input 128 and output 128.
    int64_t outputLatency() const override { return static_cast<int64_t>(period_ * (kPrefillPeriods - 1)); }

    bool lost(std::string* why) const override {
        if (!lost_) return false;
        *why = lostReason_;
        return true;
    }

private:
    // Both devices from the beginning: playback primed with silence, capture started.
    bool restart(std::string* why) {
        // Drop discards queued frames and prepare returns each device to its ready state; the
        // silent playback writes then reach the start threshold before capture starts.
        snd_pcm_drop(capture_.pcm);
        snd_pcm_drop(playback_.pcm);
        int err = snd_pcm_prepare(capture_.pcm);
        if (err == 0) err = snd_pcm_prepare(playback_.pcm);
        std::fill(playback_.raw.begin(), playback_.raw.end(), 0);
        for (unsigned k = 0; err == 0 && k < kPrefillPeriods; ++k) err = transfer(playback_, false);
        if (err == 0) err = snd_pcm_start(capture_.pcm);
        if (err < 0) *why = std::string("ALSA stopped: ") + snd_strerror(err);
        return err == 0;
    }

    // One period in or out; 0, a negative ALSA error, or -ETIMEDOUT when the
    // device has stalled.
    int transfer(Device& d, bool read) {
        snd_pcm_uframes_t done = 0;
        const size_t bytes = d.frameBytes();
        // Loops until a whole period has moved; a short count only advances done.
        while (done < period_) {
            snd_pcm_sframes_t n = read ? snd_pcm_readi(d.pcm, d.raw.data() + done * bytes, period_ - done)
                                       : snd_pcm_writei(d.pcm, d.raw.data() + done * bytes, period_ - done);
            // In nonblocking mode a full or empty buffer gives -EAGAIN; snd_pcm_wait then sleeps
            // up to kWaitMs, and 0 means nothing became ready.
            if (n == -EAGAIN) {
                const int ready = snd_pcm_wait(d.pcm, kWaitMs);
                if (ready == 0) return -ETIMEDOUT;
                if (ready < 0) return ready;
                continue;
            }
            if (n < 0) return static_cast<int>(n);
            done += static_cast<snd_pcm_uframes_t>(n);
        }
        return 0;
    }

    void run() {
        while (running_) {
            // One period per turn: read, convert, process, convert, write, so output trails input
            // by the prefilled periods.
            int err = transfer(capture_, true);
            if (err == 0) {
                toFloat(capture_, input_.data(), period_);
                amp_->process(input_.data(), left_.data(), right_.data(), static_cast<uint32_t>(period_));
                fromFloat(playback_, left_.data(), right_.data(), period_);
                err = transfer(playback_, false);
            }
            // Once stop has cleared running_, an error no longer counts as a loss.
            if (err == 0 || !running_) continue;
            // An overrun or underrun starts both devices afresh; anything else ends the audio.
            std::string why;
            // -EPIPE (overrun or underrun) and -ESTRPIPE (suspend) leave why empty and get a
            // restart; if the restart fails, its own reason is kept.
            if (err != -EPIPE && err != -ESTRPIPE) why = std::string("ALSA stopped: ") + snd_strerror(err);
            if (why.empty() && restart(&why)) continue;
            lostReason_ = why;
            lost_ = true;
            running_ = false;
        }
        // Processing stops on the thread that processed.
        amp_->requestStop();
        // This last call is the audio callback that carries out the stop requestStop asked for;
        // its output is never written to the device.
        amp_->process(input_.data(), left_.data(), right_.data(), static_cast<uint32_t>(period_));
    }

    Device capture_, playback_;
    unsigned rate_ = 0;
    snd_pcm_uframes_t period_ = 0;
    std::vector<float> input_, left_, right_;
    Amp* amp_ = nullptr;
    std::thread thread_;
    // Written by the audio thread and read by stop and lost on other threads.
    std::atomic<bool> running_{false}, lost_{false};
    std::string lostReason_;
};

}  // namespace

std::unique_ptr<AudioBackend> openAlsa(const Options& o, std::string* error) {
    // Silences alsa-lib's own messages for the whole process; the failure text goes into *error
    // instead.
    snd_lib_error_set_handler(quiet);
    auto audio = std::make_unique<AlsaAudio>();
    // On failure the backend is destroyed here, and each Device destructor closes any PCM that did
    // open.
    if (!audio->open(o, error)) return nullptr;
    return audio;
}

}  // namespace app
