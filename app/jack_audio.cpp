// JACK (and PipeWire's JACK): a client with one input and two output ports;
// the amp runs in JACK's process callback.
#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <vector>

#include "audio.h"

namespace app {

namespace {

// libjack reports to stderr by itself; the program says what failed in one line.
void quiet(const char*) {}

// The largest block the amp is activated for; maxFrames raises it when the server's block is
// already larger.
constexpr uint32_t kLargestJackBlock = 8192;
// A busy server can drop a client's connection while it opens (seen with
// jackd2 right after another client closed): a second try, soon after.
constexpr int kOpenAttempts = 2;
constexpr auto kRetryAfter = std::chrono::milliseconds(250);

// Names of the hardware ports that send (JackPortIsOutput) or take (JackPortIsInput) audio; empty
// when JACK lists none. The list from jack_get_ports is freed with jack_free.
std::vector<std::string> physicalPorts(jack_client_t* client, unsigned long direction) {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | direction);
    for (const char** p = ports; p && *p; ++p) names.push_back(*p);
    if (ports) jack_free(ports);
    return names;
}

// Owns the JACK client from openJack: registerPorts, then start after the amp is activated, stop
// before the amp stops processing, and the destructor closes the client.
class JackAudio : public AudioBackend {
public:
    JackAudio(jack_client_t* client, const Options& o) : client_(client), options_(o) {}
    ~JackAudio() override {
        // The client is deactivated before it is closed, so no callback runs during
        // jack_client_close.
        stop();
        jack_client_close(client_);
    }

    // Ports are registered before activation, so process and connectPorts always find all three.
    bool registerPorts(std::string* error) {
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        left_ = jack_port_register(client_, "out_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        right_ = jack_port_register(client_, "out_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (in_ && left_ && right_) return true;
        *error = "JACK refused to register the ports";
        return false;
    }

    const char* name() const override { return "JACK"; }
    double rate() const override { return jack_get_sample_rate(client_); }
    uint32_t blockFrames() const override { return jack_get_buffer_size(client_); }
    // The server may change its block size while running: the amp is
    // activated for the largest JACK allows, and larger blocks are split.
    uint32_t maxFrames() const override { return std::max(kLargestJackBlock, blockFrames()); }

    bool start(Amp& amp, std::string* error) override {
        // amp_ and ampLatency_ are set before activation, so the callbacks never see them unset.
        amp_ = &amp;
        ampLatency_ = amp.latency();
        // JACK takes callbacks only before jack_activate.
        jack_set_process_callback(client_, process, this);
        jack_set_latency_callback(client_, latency, this);
        jack_on_shutdown(client_, shutdown, this);
        if (jack_activate(client_) != 0) {
            *error = "JACK refused to activate the client";
            return false;
        }
        // Set only after a successful activation, so stop deactivates at most once, even when
        // called again from the destructor.
        active_ = true;
        // Ports can be connected only once the client is active.
        if (options_.connect) connectPorts();
        return true;
    }

    void stop() override {
        if (active_) jack_deactivate(client_);
        active_ = false;
    }

    // -1 when nothing was connected at start (--no-connect or a failed connection).
    int64_t inputLatency() const override { return latencyOf(source_, JackCaptureLatency); }
    int64_t outputLatency() const override { return latencyOf(destination_, JackPlaybackLatency); }

    bool lost(std::string* why) const override {
        if (!gone_) return false;
        *why = "the JACK server stopped";
        return true;
    }

private:
    // Runs on JACK's real-time thread, once for each block of `frames` samples.
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackAudio*>(arg);
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->in_, frames));
        auto* left = static_cast<float*>(jack_port_get_buffer(self->left_, frames));
        auto* right = static_cast<float*>(jack_port_get_buffer(self->right_, frames));
        self->amp_->process(in, left, right, frames);
        return 0;
    }

    // The amp delays by its latency: downstream ports learn when our output
    // was captured, upstream ones when our input will be heard.
    static void latency(jack_latency_callback_mode_t mode, void* arg) {
        // Capture mode: both outputs report the input's capture latency plus the amp's. Playback
        // mode: the input reports the widest range of the two outputs plus the amp's. For example,
        // outputs at 256 and 512 frames with an amp latency of 31 give the input a range of 287 to
        // 543.
        auto* self = static_cast<JackAudio*>(arg);
        jack_latency_range_t range{};
        if (mode == JackCaptureLatency) {
            jack_port_get_latency_range(self->in_, JackCaptureLatency, &range);
            range.min += self->ampLatency_;
            range.max += self->ampLatency_;
            jack_port_set_latency_range(self->left_, JackCaptureLatency, &range);
            jack_port_set_latency_range(self->right_, JackCaptureLatency, &range);
        } else {
            jack_latency_range_t other{};
            jack_port_get_latency_range(self->left_, JackPlaybackLatency, &range);
            jack_port_get_latency_range(self->right_, JackPlaybackLatency, &other);
            range.min = std::min(range.min, other.min) + self->ampLatency_;
            range.max = std::max(range.max, other.max) + self->ampLatency_;
            jack_port_set_latency_range(self->in_, JackPlaybackLatency, &range);
        }
    }

    // Called by JACK outside the main loop; gone_ is atomic, so lost() on the main thread reads it
    // without a race.
    static void shutdown(void* arg) { static_cast<JackAudio*>(arg)->gone_ = true; }

    // A port that cannot be connected is reported and left for the user's
    // patchbay; the program plays on.
    void connectPorts() {
        // Hardware capture ports are outputs in JACK's terms, and playback ports are inputs.
        const std::vector<std::string> captures = physicalPorts(client_, JackPortIsOutput);
        const std::vector<std::string> playbacks = physicalPorts(client_, JackPortIsInput);
        std::string from = options_.input;
        // Without --input, the first capture port is used; with no capture ports, the input stays
        // unconnected.
        if (from.empty() && !captures.empty()) from = captures[0];
        std::vector<std::string> to;
        if (options_.output.empty()) {
            // Without --output, up to two playback ports: one gives left only, and none leaves
            // both outputs free.
            to.assign(playbacks.begin(), playbacks.begin() + std::min<size_t>(2, playbacks.size()));
        } else {
            // "a,b" connects left to a and right to b; a single name connects left only. There are
            // at most two names, so k stays inside ours.
            const size_t comma = options_.output.find(',');
            to.push_back(options_.output.substr(0, comma));
            if (comma != std::string::npos) to.push_back(options_.output.substr(comma + 1));
        }
        // source_ is recorded only on success, so inputLatency reads a port that is actually
        // connected.
        if (!from.empty() && connect(from, jack_port_name(in_))) source_ = jack_port_by_name(client_, from.c_str());
        jack_port_t* ours[2] = {left_, right_};
        // destination_ is the first output port that connected.
        for (size_t k = 0; k < to.size(); ++k)
            if (connect(jack_port_name(ours[k]), to[k]) && !destination_)
                destination_ = jack_port_by_name(client_, to[k].c_str());
    }

    bool connect(const std::string& from, const std::string& to) {
        const int r = jack_connect(client_, from.c_str(), to.c_str());
        // EEXIST means the ports were already connected, which counts as success.
        if (r == 0 || r == EEXIST) return true;
        std::fprintf(stderr, "talvor-iii: cannot connect JACK port %s to %s\n", from.c_str(), to.c_str());
        return false;
    }

    int64_t latencyOf(jack_port_t* port, jack_latency_callback_mode_t mode) const {
        if (!port) return -1;
        jack_latency_range_t range{};
        jack_port_get_latency_range(port, mode, &range);
        // The upper end of the range, in frames.
        return range.max;
    }

    jack_client_t* client_;
    Options options_;
    jack_port_t *in_ = nullptr, *left_ = nullptr, *right_ = nullptr;
    // Looked up by name after connecting; null when the matching connection failed.
    jack_port_t *source_ = nullptr, *destination_ = nullptr;  // the ports connected at start
    Amp* amp_ = nullptr;
    uint32_t ampLatency_ = 0;
    bool active_ = false;
    // Written by JACK's shutdown callback and read on the main thread.
    std::atomic<bool> gone_{false};
};

}  // namespace

std::string jackClientNameProblem(const std::string& name) {
    // jack_client_name_size counts the final NUL, so a size of 64 allows names of 63 characters.
    const size_t longest = static_cast<size_t>(jack_client_name_size()) - 1;  // the size counts the final NUL
    if (name.size() <= longest) return "";
    return "--name: JACK takes client names of at most " + std::to_string(longest) + " characters, this one has " +
           std::to_string(name.size());
}

std::unique_ptr<AudioBackend> openJack(const Options& o, std::string* error) {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    jack_client_t* client = nullptr;
    // At most kOpenAttempts tries, with a sleep only before a retry. JackNoStartServer means a
    // missing server is reported, not launched. status keeps the last try's flags.
    for (int attempt = 0; !client && attempt < kOpenAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kRetryAfter);
        client = jack_client_open(o.clientName.c_str(), JackNoStartServer, &status);
    }
    if (!client) {
        *error = (status & JackServerFailed) || (status & JackServerError) ? "no JACK server is running"
                                                                          : "the JACK server refused the client";
        return nullptr;
    }
    auto audio = std::make_unique<JackAudio>(client, o);
    // On failure the unique_ptr destroys audio. stop does nothing because the client is not yet
    // active, and the destructor closes the client.
    if (!audio->registerPorts(error)) return nullptr;
    return audio;
}

}  // namespace app
