// talvor-iii: the amp as a program of its own. Loads the plug-in through
// its CLAP ABI, shows its editor in a window, plays the instrument through
// it with JACK or ALSA, and remembers the sound between runs.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>

#include "audio.h"
#include "config.h"
#include "options.h"
#include "plugin_path.h"
#include "small_file.h"
#include "window.h"

namespace {

volatile std::sig_atomic_t g_quit = 0;
void onSignal(int) { g_quit = 1; }

constexpr int kIdleMs = 50;  // how soon the loop sees a signal without X or timers
constexpr auto kStopWait = std::chrono::seconds(2);
constexpr size_t kNoPreset = static_cast<size_t>(-1);
constexpr size_t kWindowSizeBytes = 64;  // "WIDTH HEIGHT" and a line feed

// A start that cannot go on ends here, as the process (no teardown of
// what was half set up).
[[noreturn]] void fail(const std::string& message, int status = 1) {
    std::fprintf(stderr, "talvor-iii: %s\n", message.c_str());
    std::exit(status);
}

void warn(const std::string& message) { std::fprintf(stderr, "talvor-iii: %s\n", message.c_str()); }

// The remembered sound; a file it cannot load is set aside, so that the
// save on exit does not replace the player's file.
void restoreRememberedSound(const std::string& dir, app::Amp& amp) {
    const std::string path = app::lastSoundPath(dir);
    std::string state, why;
    if (dir.empty() || access(path.c_str(), F_OK) != 0) return;
    const bool read = host::readStateFile(path, &state, &why, "the remembered sound");
    if (read && amp.instance().loadState(state)) return;
    const std::string kept = app::keepAside(path);
    warn((read ? "the remembered sound in " + path + " could not be loaded" : why) +
         (kept.empty() ? " (nor moved aside: it is replaced on exit)" : "; kept as " + kept) + "; starting afresh");
}

// A --preset value: a number counts the presets from 1, anything else is a
// name or file name. Sets *index, else says why not.
std::string findPreset(const std::string& value, app::Amp& amp, size_t* index) {
    const std::vector<host::PresetInfo>& all = amp.presets().presets;
    if (const std::optional<uint32_t> n = app::presetNumber(value)) {
        if (*n < 1 || *n > all.size())
            return "no factory preset number " + value + " (there are " + std::to_string(all.size()) + ")";
        *index = *n - 1;
        return "";
    }
    const host::PresetInfo* p = host::findPreset(amp.presets(), value);
    if (!p) return "no factory preset named '" + value + "'";
    *index = static_cast<size_t>(p - all.data());
    return "";
}

// The sound to start from: a saved file when one is named, else the
// remembered sound with a factory preset over it (a preset keeps the
// calibration of the sound before it; its position in *preset). "" when
// done, else why a file or preset the user named cannot be used.
std::string restoreSound(const app::Options& o, const std::string& dir, app::Amp& amp, size_t* preset) {
    if (!o.loadState.empty()) {
        std::string state, why;
        if (!host::readStateFile(o.loadState, &state, &why)) return why;
        if (!amp.instance().loadState(state)) return o.loadState + " is not a sound this amp can load";
        return "";
    }
    restoreRememberedSound(dir, amp);
    if (o.preset.empty()) return "";
    const std::string missing = findPreset(o.preset, amp, preset);
    if (!missing.empty()) return missing;
    if (!amp.loadPreset(*preset)) return "the amp could not load the preset '" + o.preset + "'";
    return "";
}

// The remembered editor width; 0 (the editor's own) when there is none, with
// a word when the file holds something else.
uint32_t rememberedWidth(const std::string& dir) {
    if (dir.empty()) return 0;
    std::string size;
    int osError = 0;
    const SmallFile r = readSmallFile(app::windowSizePath(dir), kWindowSizeBytes, &size, &osError);
    if (r == SmallFile::Missing) return 0;
    const uint32_t width = r == SmallFile::Read ? app::parseWindowWidth(size) : 0;
    if (width == 0) warn("ignored " + app::windowSizePath(dir) + ": it holds no window size");
    return width;
}

// JACK when a server runs, else ALSA; both reasons when neither starts.
std::unique_ptr<app::AudioBackend> openAudio(const app::Options& o, std::string* error) {
    std::string jackWhy, alsaWhy;
    if (o.backend != app::BackendChoice::Alsa) {
        if (auto jack = app::openJack(o, &jackWhy)) return jack;
        if (o.backend == app::BackendChoice::Jack) {
            *error = "JACK: " + jackWhy;
            return nullptr;
        }
    }
    if (auto alsa = app::openAlsa(o, &alsaWhy)) return alsa;
    *error = o.backend == app::BackendChoice::Alsa ? "ALSA: " + alsaWhy
                                                   : "no audio backend: JACK: " + jackWhy + "; ALSA: " + alsaWhy;
    return nullptr;
}

void saveOnExit(const std::string& dir, app::Amp& amp, const app::AmpWindow* window) {
    if (dir.empty() || !app::makeDirs(dir)) return warn("no config folder to remember the sound in");
    std::string state;
    if (!amp.instance().saveState(&state) || !app::writeFileAtomically(app::lastSoundPath(dir), state))
        warn("cannot save the sound to " + app::lastSoundPath(dir));
    if (window && !app::writeFileAtomically(app::windowSizePath(dir), app::formatWindowSize(window->width(), window->height())))
        warn("cannot save the window size to " + app::windowSizePath(dir));
}

class Session {
public:
    Session(app::Amp& amp, app::AmpWindow* window, const std::string& dir, size_t preset)
        : amp_(amp), window_(window), dir_(dir), preset_(preset) {}

    void apply(const app::KeyCommand& c) {
        if (c.action == app::KeyAction::Quit) {
            quit_ = true;
        } else if (c.action == app::KeyAction::SaveSound) {
            saveSound();
        } else {
            const size_t next = app::presetAfter(c, preset_, amp_.presets().presets.size());
            if (next == kNoPreset) return;
            const std::string& name = amp_.presets().presets[next].name;
            if (!amp_.loadPreset(next)) return warn("the amp could not load the preset '" + name + "'");
            preset_ = next;
            std::printf("preset %zu: %s\n", next + 1, name.c_str());
            std::fflush(stdout);
            if (window_) window_->showSound(name);
        }
    }
    bool quit() const { return quit_; }

private:
    void saveSound() {
        std::string state;
        const std::string path = app::savedSoundPath(dir_, std::time(nullptr));
        if (dir_.empty() || !app::makeDirs(dir_) || !amp_.instance().saveState(&state) ||
            !app::writeFileAtomically(path, state))
            return warn("cannot save the sound to " + path);
        std::printf("saved the sound to %s\n", path.c_str());
        std::fflush(stdout);
    }

    app::Amp& amp_;
    app::AmpWindow* window_;
    std::string dir_;
    size_t preset_;
    bool quit_ = false;
};

void waitForStop(app::Amp& amp) {
    amp.requestStop();
    const auto until = std::chrono::steady_clock::now() + kStopWait;
    while (!amp.stopAnswered() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The main loop until a signal, Ctrl+Q, the window closing or the audio
// ending on its own; then processing stops on the audio thread and the
// sound is saved. The exit status.
int playUntilDone(app::Amp& amp, app::AmpWindow* window, app::AudioBackend& audio, const std::string& dir,
                  size_t preset) {
    Session session(amp, window, dir, preset);
    std::string lostWhy;
    bool lost = false;
    while (!g_quit && !session.quit() && !(window && window->closed())) {
        if ((lost = audio.lost(&lostWhy))) break;
        const int waitMs = amp.serviceMainThread(kIdleMs);
        pollfd p{window ? window->fd() : -1, POLLIN, 0};
        poll(&p, 1, waitMs);
        if (window)
            for (const app::KeyCommand& c : window->handleEvents()) session.apply(c);
    }
    waitForStop(amp);
    audio.stop();
    amp.stopProcessingWithoutAudio();
    amp.serviceMainThread(kIdleMs);
    saveOnExit(dir, amp, window);
    if (!lost) return 0;
    warn(lostWhy);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    app::Options o;
    const std::string bad = app::parseOptions(std::vector<std::string>(argv + 1, argv + argc), &o);
    if (!bad.empty()) fail(bad, 2);
    if (o.help) {
        std::fputs(app::usageText().c_str(), stdout);
        return 0;
    }
    const std::string badName = app::jackClientNameProblem(o.clientName);
    if (!badName.empty()) fail(badName, 2);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    std::string error;
    auto amp = app::Amp::load(o.plugin.empty() ? app::findPlugin(host::defaultPluginPath()) : o.plugin, &error);
    if (!amp) fail(error);
    const std::string dir = app::configDir();
    size_t preset = kNoPreset;
    const std::string unusable = restoreSound(o, dir, *amp, &preset);
    if (!unusable.empty()) fail(unusable);

    std::unique_ptr<app::AmpWindow> window;
    if (o.gui) {
        window = app::AmpWindow::open(amp->instance(), rememberedWidth(dir), &error);
        if (!window) fail(error + " (--no-gui runs without a window)");
        if (preset != kNoPreset) window->showSound(amp->presets().presets[preset].name);
    }

    auto audio = openAudio(o, &error);
    if (!audio) fail(error);
    if (audio->name() == std::string("JACK") && (o.rateGiven || o.blockGiven))
        warn("JACK runs at the server's rate and block size; --rate and --block apply to ALSA");
    if (!amp->activate(audio->rate(), audio->maxFrames()))
        fail("the amp refused the sample rate " + std::to_string(audio->rate()));
    if (!audio->start(*amp, &error)) fail(error);
    std::printf("talvor-iii: %s\n", app::describeAudio(*audio, amp->latency()).c_str());
    std::fflush(stdout);

    const int status = playUntilDone(*amp, window.get(), *audio, dir, preset);
    window.reset();  // the editor closes before the amp deactivates
    amp->deactivate();
    return status;
}
