// The instance record, split by who owns each part, and the operations the
// shell's parts share. Threads: M the host's main thread, A the audio
// thread (process, and a flush while active), W the model worker, P the plot
// job. A record's note says which threads write and read it; "A, M" means A
// writes while active, M while not.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cabinet_stage.h"
#include "clap_compat.h"
#include "editor_queue.h"
#include "handover.h"
#include "impulse_voice.h"
#include "params.h"
#include "parts.h"

namespace tal {
class Amp;
class Core;
}
namespace talgui {
class Gui;
}
typedef struct _XDisplay Display;  // as Xlib declares it

// Models travelling between the worker, the audio thread and the main
// thread: the left model, its prototype and a ready right model, so the
// audio thread never copies across oversampling factors. Deleting a pair
// deletes the models it still holds.
struct AmpPair {
    tal::Amp* amp = nullptr;
    tal::Amp* proto = nullptr;
    tal::Amp* right = nullptr;
    AmpPair* next = nullptr;
    AmpPair(tal::Amp* a, tal::Amp* p, tal::Amp* r) : amp(a), proto(p), right(r) {}
    ~AmpPair();
    AmpPair(const AmpPair&) = delete;
    AmpPair& operator=(const AmpPair&) = delete;
};

// What every thread may read and write: atomics only.
struct SharedState {
    std::atomic<double> params[kParamCount];    // M, A write; all read
    std::atomic<bool> paramsDirty{true};        // any -> A: the parameters changed
    std::atomic<bool> active{false};            // M
    std::atomic<bool> processing{false};        // A: between start and stop of processing
    std::atomic<bool> offline{false};           // M -> A: the host renders offline ("clap.render")
    std::atomic<bool> resetRequest{true};       // M, A -> A
    std::atomic<bool> mainRequested{false};     // any -> M: an on_main_thread call is asked for
    std::atomic<int32_t> inChannels{2};         // M
    std::atomic<int32_t> outChannels{2};        // M
    std::atomic<double> inputPeak{0};           // A (M shows it; a state load sets it)
    std::atomic<bool> peakResetRequest{false};  // M -> A
    std::atomic<double> loadedPeak{0};          // M -> A: peak of a loaded state
    std::atomic<bool> peakLoadRequest{false};   // M -> A: take loadedPeak
    std::atomic<double> cpuLoad{0};             // A -> M
    std::atomic<double> meters[5];              // A -> M
    std::atomic<bool> idle{false};              // A -> M
    std::atomic<int64_t> lastProcessEnd{0};     // A -> M: steady clock, ns, stored relaxed; 0 none

    SharedState();
};

// The live models and their exchange with the worker and the main thread.
// The live ones are M's while inactive (activation builds them) and A's
// while active; the main thread installs staged ones while no audio plays
// under the handshake of inProcess / mainHoldsModels: each side raises its
// flag, then looks at the other's (sequentially consistent), so process and
// a main-thread install never overlap.
struct ModelExchange {
    tal::Amp* ampL = nullptr;
    tal::Amp* ampR = nullptr;
    tal::Amp* protoAmp = nullptr;
    std::atomic<int32_t> osFactor{1};            // the factor of the live models
    std::atomic<AmpPair*> readyAmps{nullptr};    // W -> A: a finished build
    AmpPair* stagedAmps = nullptr;               // A: taken, waiting for its fade-out
    std::atomic<AmpPair*> retiredAmps{nullptr};  // A pushes, M takes all and frees them
    std::atomic<bool> inProcess{false};          // A
    std::atomic<bool> mainHoldsModels{false};    // M
};

// The model worker: one build at a time, started and joined by M.
struct ModelBuild {
    std::thread thread;
    std::mutex mutex;                         // starting and joining
    std::atomic<bool> busy{false};            // M starts, W or A ends
    std::atomic<bool> cancel{false};          // M -> W
    std::atomic<int64_t> retryAfter{0};       // W -> M: steady ns before which a failed build is not retried
};

// The audio thread's own state (M sizes it at activation).
struct AudioState {
    int32_t fadeLen = 0;
    int32_t fadePos = 0;
    int32_t fadeDir = 0;                      // -1 out, +1 in, 0 none
    int32_t muteHold = 0;
    bool topologyFade = false;
    double appliedParams[kParamCount] = {};   // the values the models were last given
    std::vector<float> bufL;
    std::vector<float> bufR;
    double outGain = 1.0;
    double outGainNow = -1.0;                 // negative: start at the target
    bool inputsIdentical = true;
    bool rightIdle = true;
    bool rightResting = false;                // silent right input, its model's output died away: not run
    float rightOutPeak = 0;                   // peak of the right model's output in the last block it ran
    int64_t silentSamples = 0;
    int32_t meterSamples = 0;
    int64_t lastSteadyEnd = -1;               // the host's sample clock expected next; -1 none
};

// One channel of an impulse-response voice as the cabinet stage plays it.
class ImpulseChannel final : public tal::CabinetVoice {
public:
    tal::ImpulseVoice* voice = nullptr;
    int channel = 0;
    void process(const float* in, float* out, int n) override { voice->process(channel, in, out, n); }
    void reset() override { voice->resetChannel(channel); }
};

// The stage after the amps and what it plays (A; M prepares it at
// activation and frees the voices after deactivation).
struct CabinetAudio {
    tal::CabinetStage left, right;
    std::vector<float> diL, diR;            // the instrument as the amps got it
    tal::ImpulseVoice* voice = nullptr;     // the response playing, taken from the hand-over
    tal::ImpulseVoice* leaving = nullptr;   // the one it replaced, until the stages let go of it
    ImpulseChannel channels[2][2];          // [generation][channel]: the playing and the leaving voice's
    int generation = 0;                     // of `voice`
    bool rightFollows = true;               // the right stage is idle: the right output copies the left
};

// The cabinet's impulse response: loaded and described by M, made ready
// for the host rate by a build thread of its own, handed to A.
struct ImpulseRecord {
    std::shared_ptr<const tal::Impulse> impulse;  // M
    std::string path;                             // M: of this run's load
    std::string problem;                          // M: the last refusal
    std::thread build;                            // M starts and joins
    tal::Handover<tal::ImpulseVoice> handover;    // build offers, A takes and retires, M frees
    std::atomic<bool> dropped{false};             // M -> A: the response is gone, its voice goes out
    std::shared_ptr<const tal::Impulse> curveOf;  // M: the response the plot's curve is of
    std::vector<double> curve;
};

// The editor and its window (M; the timer tick takes the mutex by try-lock).
struct EditorState {
    talgui::Gui* gui = nullptr;
    Display* display = nullptr;
    uint32_t timerId = CLAP_INVALID_ID;
    std::recursive_mutex mutex;               // the editor objects
    EditorQueue events;                       // M -> host (A, or M in a flush)
    int32_t gestureParam = -1;                // the gesture left open, -1 none
    double width = 1400;
    double height = 0;
    int32_t statusTicks = 0;
    std::string statusText;
};

// The response plot's core, built by the plot job (P) for the host rate
// and handed to M under the mutex.
struct PlotJob {
    tal::Core* core = nullptr;                // M
    double coreRate = 0;                      // M
    std::thread thread;                       // M starts and joins
    std::atomic<bool> busy{false};
    std::atomic<bool> ready{false};           // P -> M: a build ended
    std::atomic<bool> cancel{false};          // M -> P
    std::mutex mutex;
    tal::Core* pending = nullptr;             // P, M under mutex
    double pendingRate = 0;
};

struct Plugin {
    // The host's side and the lifecycle (M).
    clap_plugin_t clapPlugin{};               // handed to the host
    const clap_host_t* host = nullptr;
    std::thread::id mainThread;               // the thread that created the instance
    double sampleRate = 48000;                // set at activation; A reads it while active
    int64_t quietNs = 0;                      // no process call for this long: the audio stopped
    uint32_t shellTimerId = CLAP_INVALID_ID;  // the shell's own main-thread timer

    SharedState shared;
    ModelExchange models;
    ModelBuild build;
    AudioState audio;
    CabinetAudio cabinet;
    ImpulseRecord ir;
    EditorState editor;
    PlotJob plot;

    Plugin() = default;
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    double param(int id) const { return shared.params[id].load(); }
    void setParam(int id, double value) {
        shared.params[id].exchange(value);
        shared.paramsDirty.exchange(true);
    }
    // The circuit setting the current parameter values ask for.
    tal::Setting setting() const;
    // Writes the parameter values into one model; now = jump without a glide.
    void applyTo(tal::Amp* amp, bool now) const;
};

inline Plugin* self(const clap_plugin_t* p) { return static_cast<Plugin*>(p->plugin_data); }

// --- host events and requests (events.cpp)
// 4 when "Oversampling (distortion)" rounds above 0, else 2.
int desiredFactor(const Plugin* p);
// One on_main_thread request at a time.
void ask_main(Plugin* p);
// Host parameter events in (clamped), editor events out.
void apply_events(Plugin* p, const clap_input_events_t* in);
void emit_gui(Plugin* p, const clap_output_events_t* out);

// --- lifecycle (lifecycle.cpp, main thread)
bool activatePlugin(Plugin* p, double sampleRate, uint32_t maxFrames);
void deactivatePlugin(Plugin* p);
void onMainThread(Plugin* p);
// Main-thread work without the host's callback: the shell's timer, and a
// direct run where the caller knows it is on the main thread.
void startShellTimer(Plugin* p);
void stopShellTimer(Plugin* p);
void onShellTimer(Plugin* p, clap_id id);
// After a change of the wanted factor on the main thread (state load,
// flush while not processing): starts the rebuild now.
void rebuildFromMainThread(Plugin* p);

// --- models (worker.cpp)
// Builds the models for a factor on the worker thread; the result arrives
// in models.readyAmps. M, under build.mutex.
void startModelBuild(Plugin* p, int factor);
// Stops a running build and drops every model in transit (M).
void joinModelBuild(Plugin* p);
// The live models for the host rate, built at once (M, activation).
bool buildLiveModels(Plugin* p, int factor);
void deleteLiveModels(Plugin* p);
void pushRetired(Plugin* p, AmpPair* pair);  // any thread
void freeRetired(Plugin* p);                 // M

// --- audio (process.cpp)
clap_process_status processBlock(Plugin* p, const clap_process_t* process);  // A
// Main thread: whether the host called process lately (active instances only).
bool audioRunning(const Plugin* p);
// Main thread: while nothing plays (processing stopped, or no process call
// lately), staged or finished models go in at once, without fades.
void installWhileStopped(Plugin* p);
void zeroOut(const clap_process_t* process);

// --- the cabinet stage (cabinet.cpp)
// M, at activation: the stages for the host rate and the DI's buffers, the
// size of the audio's.
void prepareCabinets(Plugin* p);
// M, once no audio runs: the voices the audio thread held are freed.
void releaseCabinetVoices(Plugin* p);
// A: a newly built voice goes in; the parameters reach the stages.
void takeImpulseVoice(Plugin* p);
void applyCabinetSettings(Plugin* p);
// A: the stages on the amps' outputs (the DI from cabinet.diL/diR);
// rightRan: the right model ran this block, rightRests: the right output is
// silence; stereo: two outputs. True when the right output was made here
// (a response of its own on the right).
bool runCabinets(Plugin* p, uint32_t n, bool rightRan, bool rightRests, bool stereo);
// A: the right channel starts from the left's state, as its model does.
void matchRightCabinet(Plugin* p);
void resetCabinets(Plugin* p);

// --- the cabinet's impulse response (impulse.cpp, main thread)
// Reads a response file and makes it the instance's response (played by the
// cabinet choice "Impulse response (file)" once prepared off the audio
// thread); false with a one-line reason in *message, the previous one kept.
bool loadImpulse(Plugin* p, const std::string& path, std::string* message);
// "name, 0.50 s, 44.1 kHz, stereo"; "" when there is none.
std::string impulseDescription(const Plugin* p);
// The path of this run's load; "" when none or from a saved state.
std::string impulsePath(const Plugin* p);
// The last refusal of a response (a file or a saved state's lines); "" none.
std::string impulseProblem(const Plugin* p);
void clearImpulse(Plugin* p);
// Makes `ir` the instance's response (from a file or a saved state).
void setImpulse(Plugin* p, std::shared_ptr<const tal::Impulse> ir, const std::string& path);
// Makes the response's voice for the host rate (active instances): on the
// build thread, or at once when `now` or rendering offline.
void buildImpulseVoice(Plugin* p, bool now);
// Joins the build thread (destroy, deactivation).
void joinImpulseBuild(Plugin* p);

// --- response curves for the editor and their background job (plot.cpp)
// The chosen cabinet's acoustic response at the curve frequencies, in dB re
// its own pass band (empty when the cabinet is off or has no response).
void cabinetCurve(Plugin* p, std::vector<double>& curve);
void curves(Plugin* p, std::vector<double>& current, std::vector<double>& reference);
void startPlotJob(Plugin* p, double rate);
