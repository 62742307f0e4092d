// The instance record and the operations the shell's parts share. Field
// comments name the threads that write / read them: M main, A audio, W model
// worker, P plot job.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clap_compat.h"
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

struct Plugin {
    // One editor-to-host event.
    struct GuiEv {
        int32_t paramId;
        double value;
        int32_t kind;  // 0 value, 1 gesture begin, 2 gesture end
    };
    enum GuiEvKind : int32_t { kValue = 0, kGestureBegin = 1, kGestureEnd = 2 };

    std::atomic<double> inputPeak{0};           // A, M
    std::atomic<bool> peakResetRequest{false};  // M -> A
    std::atomic<double> loadedPeak{0};          // M -> A: peak of a loaded state
    std::atomic<bool> peakLoadRequest{false};   // M -> A: take loadedPeak
    std::atomic<AmpPair*> retiredAmps{nullptr}; // A pushes, M takes all
    AmpPair* stagedAmps = nullptr;              // A
    int32_t fadeLen = 0;                        // A
    int32_t fadePos = 0;
    int32_t fadeDir = 0;                        // -1 out, +1 in, 0 none
    int32_t muteHold = 0;
    double appliedParams[kParamCount] = {};
    bool topologyFade = false;
    std::atomic<int32_t> inChannels{2};         // M
    std::atomic<int32_t> outChannels{2};
    clap_plugin_t clapPlugin{};                 // handed to the host
    const clap_host_t* host = nullptr;
    double sampleRate = 48000;
    tal::Amp* ampL = nullptr;                   // M, A
    tal::Amp* ampR = nullptr;
    std::atomic<double> params[kParamCount];    // M, A / all
    std::atomic<bool> paramsDirty{true};
    std::atomic<double> cpuLoad{0};             // A / M
    std::atomic<double> meters[5];              // A / M
    int32_t meterSamples = 0;
    std::vector<float> bufL;
    std::vector<float> bufR;
    double outGain = 1.0;
    double outGainNow = -1.0;                   // negative: start at the target
    bool inputsIdentical = true;
    bool rightIdle = true;
    bool rightResting = false;                  // A: silent right input, its model's output died away: not run
    float rightOutPeak = 0;                     // A: peak of the right model's output in the last block it ran
    int64_t silentSamples = 0;
    std::atomic<bool> idle{false};
    std::atomic<int32_t> osFactor{1};
    std::atomic<AmpPair*> readyAmps{nullptr};   // W -> A
    std::thread worker;
    std::mutex workerMutex;
    std::atomic<bool> workerBusy{false};
    std::atomic<bool> mainRequested{false};
    std::atomic<int64_t> buildRetryAfter{0};    // W / M: steady ns before which a failed build is not retried
    std::atomic<bool> active{false};
    std::atomic<bool> resetRequest{true};
    std::atomic<int64_t> lastProcessEnd{0};     // A / M: steady clock, ns, stored relaxed; 0 none
    int64_t quietNs = 0;                        // M: no process call for this long: the audio stopped
    int64_t lastSteadyEnd = -1;                 // A: the host's sample clock expected next; -1 none
    std::atomic<bool> offline{false};           // M / A: the host renders offline ("clap.render")
    std::atomic<bool> processing{false};        // A / M: between start and stop of processing
    // The hand-over of the models to the main thread while no audio plays:
    // each side raises its flag, then looks at the other's (sequentially
    // consistent), so process and a main-thread install never overlap.
    std::atomic<bool> inProcess{false};         // A
    std::atomic<bool> mainHoldsModels{false};   // M
    std::thread::id mainThread;                 // the thread that created the instance
    uint32_t shellTimerId = CLAP_INVALID_ID;    // M: the shell's own main-thread timer
    tal::Amp* protoAmp = nullptr;
    talgui::Gui* gui = nullptr;
    Display* display = nullptr;
    uint32_t timerId = CLAP_INVALID_ID;
    std::mutex guiEvMutex;
    std::recursive_mutex guiMutex;
    std::deque<GuiEv> guiEvents;
    int32_t gestureParam = -1;
    double editorWidth = 1400;
    double editorHeight = 0;
    int32_t statusTicks = 0;
    std::string statusText;
    tal::Core* plotCore = nullptr;              // M
    double plotCoreRate = 0;
    std::thread plotThread;
    std::atomic<bool> plotBusy{false};
    std::atomic<bool> plotReady{false};
    std::atomic<bool> plotCancel{false};
    std::atomic<bool> workerCancel{false};
    std::mutex plotMutex;
    tal::Core* plotPending = nullptr;           // P, M under plotMutex
    double plotPendingRate = 0;

    Plugin();
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    double param(int id) const { return params[id].load(); }
    // The circuit setting the current parameter values ask for.
    tal::Setting setting() const;
    // Writes the parameter values into one model; now = jump without a glide.
    void applyTo(tal::Amp* amp, bool now) const;
    // Stops a running rebuild and drops every model in transit.
    void joinWorker();
};

inline Plugin* self(const clap_plugin_t* p) { return static_cast<Plugin*>(p->plugin_data); }

// 4 when "Oversampling (distortion)" rounds above 0, else 2.
int desiredFactor(const Plugin* p);
// One on_main_thread request at a time.
void ask_main(Plugin* p);
// Host parameter events in (clamped), editor events out.
void apply_events(Plugin* p, const clap_input_events_t* in);
void emit_gui(Plugin* p, const clap_output_events_t* out);

// Lifecycle and processing bodies (main thread unless noted).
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
void pushRetired(Plugin* p, AmpPair* pair);                          // any thread
clap_process_status processBlock(Plugin* p, const clap_process_t* process);  // A
// Main thread: whether the host called process lately (active instances only).
bool audioRunning(const Plugin* p);
// Main thread: while nothing plays (processing stopped, or no process call
// lately), staged or finished models go in at once, without fades.
void installWhileStopped(Plugin* p);
void zeroOut(const clap_process_t* process);

// Response curves for the editor (main thread) and their background job.
void curves(Plugin* p, std::vector<double>& current, std::vector<double>& reference);
void startPlotJob(Plugin* p, double rate);
