// talvor-iii run as a player runs it: against a private JACK server on its
// dummy backend (never a user's server), in a window under the tests' X
// server, and with no audio backend at all.
// gtest before Xlib, whose macros (None, Bool) break gtest's templates.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "plugin_fixture.h"
#include "preset_index.h"
#include "tables.h"
#include "testsignal.h"
#include "audio_files.h"
#include "xsession.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000;
constexpr int kPeriod = 1024;            // generous: the amp keeps up on a loaded machine
constexpr double kPlayedSeconds = 2.5;   // of the built-in bass line
constexpr auto kStartTimeout = 60s;      // hang guards only, never a speed limit
constexpr char kTitle[] = "Korvel Talvor-III Bass Amp";

std::string tempDir() {
    char tmpl[] = "/tmp/talvor-standalone-XXXXXX";
    return mkdtemp(tmpl) ? tmpl : "";
}

std::string readText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

template <class Pred>
bool waitFor(Pred pred, std::chrono::seconds limit = kStartTimeout) {
    const auto until = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A program started with its output in files; killed if the test ends first.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& dir, const std::map<std::string, std::string>& env = {})
        : out_(dir + "/stdout"), err_(dir + "/stderr") {
        pid_ = fork();
        if (pid_ != 0) return;
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        const int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ~Child() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // The exit code; -1 when it had to be killed.
    int wait(std::chrono::seconds limit = kStartTimeout) {
        int status = 0;
        if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int stop(int signal = SIGTERM) {
        kill(pid_, signal);
        return wait();
    }
    std::string out() const { return readText(out_); }
    std::string err() const { return readText(err_); }

private:
    pid_t pid_ = -1;
    std::string out_, err_;
};

void quiet(const char*) {}

// A client of the server named, or of JACK_DEFAULT_SERVER's.
jack_client_t* openClient(const char* name, const std::string& server = "") {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    if (server.empty()) return jack_client_open(name, JackNoStartServer, nullptr);
    return jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackServerName), nullptr,
                            server.c_str());
}

// jackd on its dummy backend under a name of this process. Synchronous
// mode with a long client timeout: a late cycle waits instead of dropping
// audio.
class JackServer {
public:
    explicit JackServer(const std::string& name) : dir_(tempDir()), name_(name) {
        const std::string period = std::to_string(kPeriod), rate = std::to_string(static_cast<int>(kRate));
        jackd_ = std::make_unique<Child>(std::vector<std::string>{"jackd", "--no-realtime", "--sync", "--timeout", "20000",
                                                                  "-d", "dummy", "-r", rate, "-p", period, "-C", "2", "-P", "2"},
                                         dir_, std::map<std::string, std::string>{{"JACK_DEFAULT_SERVER", name}});
        running_ = waitFor([&] {
            jack_client_t* c = openClient("probe", name_);
            if (c) jack_client_close(c);
            return c != nullptr;
        });
    }
    ~JackServer() {
        stop();
        std::system(("rm -rf " + dir_).c_str());
    }
    // The one most tests share, set as JACK_DEFAULT_SERVER for every client
    // started here.
    static JackServer& shared() {
        static JackServer server("talvor-test-" + std::to_string(getpid()));
        setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
        return server;
    }
    bool running() const { return running_; }
    const std::string& name() const { return name_; }
    // jackd leaves its and its clients' semaphores and sockets in /dev/shm;
    // those of this server's name go with it.
    void stop() {
        if (jackd_) jackd_->stop();
        jackd_.reset();
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
            const std::string file = e.path().filename().string();
            if (file.find("_" + name_ + "_") != std::string::npos && file.rfind("jack", 0) == 0)
                std::filesystem::remove(e.path(), ec);
        }
    }

private:
    std::string dir_, name_;
    std::unique_ptr<Child> jackd_;
    bool running_ = false;
};

std::string ampCommand() { return TALVOR_APP_PATH; }

// The start-up line comes once the client is active: JACK refuses
// connections to the ports of a client before.
bool startedAudio(const Child& amp) {
    return waitFor([&] { return amp.out().find("talvor-iii: JACK at") != std::string::npos; });
}

// A test-local config folder, so that no test meets a user's remembered sound.
struct Sandbox {
    std::string dir = tempDir();
    std::map<std::string, std::string> env() const { return {{"XDG_CONFIG_HOME", dir + "/config"}}; }
    std::string config(const std::string& file) const { return dir + "/config/talvor-iii/" + file; }
    ~Sandbox() { std::system(("rm -rf " + dir).c_str()); }
};


// Two clients around the amp, so that one JACK cycle runs player, amp and
// recorder in that order: the recording lines up with the played signal by
// frame time, with nothing but the amp's own latency between them.
class PlayAndRecord {
public:
    PlayAndRecord(const std::vector<float>& signal, size_t frames)
        : signal_(signal), left_(frames, 0.0f), right_(frames, 0.0f) {}

    bool run(const std::string& amp, std::string* why) {
        player_ = openClient("tplayer");
        recorder_ = openClient("trecorder");
        if (!player_ || !recorder_) return *why = "cannot open the test clients", false;
        out_ = jack_port_register(player_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        inL_ = jack_port_register(recorder_, "in_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        inR_ = jack_port_register(recorder_, "in_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(player_, play, this);
        jack_set_process_callback(recorder_, record, this);
        if (jack_activate(player_) || jack_activate(recorder_)) return *why = "cannot activate the test clients", false;
        if (jack_connect(player_, jack_port_name(out_), (amp + ":in").c_str()) ||
            jack_connect(player_, (amp + ":out_l").c_str(), jack_port_name(inL_)) ||
            jack_connect(player_, (amp + ":out_r").c_str(), jack_port_name(inR_)))
            return *why = "cannot connect the test clients to " + amp, false;
        std::this_thread::sleep_for(300ms);  // a few cycles: the connections are in the graph
        armed_ = true;
        if (!waitFor([&] { return recorded_ >= left_.size(); }, 180s)) return *why = "the recording never completed", false;
        return true;
    }
    ~PlayAndRecord() {
        for (jack_client_t* c : {player_, recorder_})
            if (c) jack_client_close(c);
    }
    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }

private:
    static int play(jack_nframes_t n, void* arg) {
        auto* self = static_cast<PlayAndRecord*>(arg);
        auto* out = static_cast<float*>(jack_port_get_buffer(self->out_, n));
        const int64_t now = jack_last_frame_time(self->player_);
        if (self->armed_ && self->start_ < 0) self->start_ = now;
        for (jack_nframes_t k = 0; k < n; ++k) {
            const int64_t at = self->start_ < 0 ? -1 : now - self->start_ + k;
            out[k] = at >= 0 && at < static_cast<int64_t>(self->signal_.size()) ? self->signal_[at] : 0.0f;
        }
        return 0;
    }
    static int record(jack_nframes_t n, void* arg) {
        auto* self = static_cast<PlayAndRecord*>(arg);
        const int64_t start = self->start_, now = jack_last_frame_time(self->recorder_);
        if (start < 0 || now < start) return 0;
        const auto* l = static_cast<const float*>(jack_port_get_buffer(self->inL_, n));
        const auto* r = static_cast<const float*>(jack_port_get_buffer(self->inR_, n));
        const size_t from = static_cast<size_t>(now - start);
        for (jack_nframes_t k = 0; k < n && from + k < self->left_.size(); ++k) {
            self->left_[from + k] = l[k];
            self->right_[from + k] = r[k];
        }
        self->recorded_ = from + n;
        return 0;
    }

    const std::vector<float>& signal_;
    std::vector<float> left_, right_;
    jack_client_t *player_ = nullptr, *recorder_ = nullptr;
    jack_port_t *out_ = nullptr, *inL_ = nullptr, *inR_ = nullptr;
    std::atomic<bool> armed_{false};
    std::atomic<int64_t> start_{-1};
    std::atomic<size_t> recorded_{0};
};

// The first channel of a file; empty when it cannot be read.
std::vector<float> readMono(const std::string& path) {
    const testaudio::Channels c = testaudio::read(path);
    return c.empty() ? std::vector<float>{} : c[0];
}

// Parameter values of a saved state, read back through the plug-in.
std::vector<double> valuesOf(const std::string& state) {
    testutil::Loaded amp;
    EXPECT_TRUE(amp.inst.loadState(state));
    std::vector<double> values;
    for (uint32_t k = 0; k < amp.inst.params()->count(amp.p()); ++k) {
        clap_param_info_t info{};
        amp.inst.params()->get_info(amp.p(), k, &info);
        values.push_back(amp.inst.value(info.id));
    }
    return values;
}

std::vector<double> presetValues(const std::string& name) {
    testutil::Loaded amp;
    const host::PresetIndex index = host::indexPresets(testutil::plugin());
    const host::PresetInfo* p = host::findPreset(index, name);
    EXPECT_TRUE(p && host::loadPreset(amp.inst, *p)) << name;
    std::string state;
    amp.inst.saveState(&state);
    return valuesOf(state);
}

class StandaloneJack : public ::testing::Test {
protected:
    void SetUp() override {
        if (!JackServer::shared().running()) FAIL() << "jackd (Debian jackd2) did not start on its dummy backend";
    }
};

// talvor-iii plays exactly what talvor-render writes for the same bass line
// and setting: the same amp through the same ABI, live instead of offline.
TEST_F(StandaloneJack, PlaysWhatTheRendererWrites) {
    const std::vector<std::vector<std::string>> settings = {{}, {"--preset", "overdriven-growl"}};
    const std::vector<float> line = tal::bassRiff(kRate, 10, 0.5);  // talvor-render's built-in line
    const size_t frames = static_cast<size_t>(kPlayedSeconds * kRate);
    const std::vector<float> played(line.begin(), line.begin() + static_cast<long>(frames));
    int run = 0;
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.empty() ? "default sound" : setting[1]);
        Sandbox box;
        std::vector<std::string> render = {TALVOR_RENDER_PATH, "--quiet", "--block", std::to_string(kPeriod)};
        render.insert(render.end(), setting.begin(), setting.end());
        render.push_back(box.dir + "/render.wav");
        Child renderer(render, box.dir);
        ASSERT_EQ(renderer.wait(180s), 0) << renderer.err();
        const std::vector<float> reference = readMono(box.dir + "/render.wav");
        ASSERT_GE(reference.size(), frames);

        const std::string name = "amp" + std::to_string(run++);
        std::vector<std::string> args = {ampCommand(), "--no-gui", "--no-connect", "--name", name};
        args.insert(args.end(), setting.begin(), setting.end());
        Child amp(args, box.dir, box.env());
        ASSERT_TRUE(startedAudio(amp)) << amp.err();
        PlayAndRecord loop(played, frames);
        std::string why;
        ASSERT_TRUE(loop.run(name, &why)) << why;
        EXPECT_EQ(amp.stop(SIGINT), 0) << amp.err();

        double worst = 0, peak = 0;
        size_t where = 0;
        for (size_t k = 0; k < frames; ++k) {
            peak = std::max(peak, std::fabs(double(reference[k])));
            const double d = std::max(std::fabs(double(loop.left()[k]) - reference[k]),
                                      std::fabs(double(loop.right()[k]) - reference[k]));
            if (d > worst) worst = d, where = k;
        }
        EXPECT_GT(peak, 0.01) << "the compared stretch holds the amp's output, not silence";
        EXPECT_LE(worst, 1e-6) << "at frame " << where;
    }
}

// Start-up prints the backend and the round trip: the connected system
// ports' latencies plus the amp's 31 samples.
TEST_F(StandaloneJack, PrintsTheRoundTripLatency) {
    Sandbox box;
    Child amp({ampCommand(), "--no-gui", "--name", "latency"}, box.dir, box.env());
    ASSERT_TRUE(startedAudio(amp)) << amp.err();
    jack_client_t* c = openClient("latencyprobe");
    ASSERT_TRUE(c);
    jack_latency_range_t in{}, out{};
    jack_port_get_latency_range(jack_port_by_name(c, "system:capture_1"), JackCaptureLatency, &in);
    jack_port_get_latency_range(jack_port_by_name(c, "system:playback_1"), JackPlaybackLatency, &out);
    jack_client_close(c);
    const std::string expected = "round-trip latency " + std::to_string(in.max + out.max + 31) + " samples";
    EXPECT_NE(amp.out().find(expected), std::string::npos) << amp.out();
    EXPECT_NE(amp.out().find("amp 31"), std::string::npos) << amp.out();
    EXPECT_EQ(amp.stop(), 0) << amp.err();
}

// The server going away mid-play: the program saves the sound, says why
// in one line and exits non-zero, without hanging on the lost audio.
TEST_F(StandaloneJack, EndsWhenTheServerStops) {
    Sandbox box;
    JackServer own("talvor-test-stops-" + std::to_string(getpid()));
    ASSERT_TRUE(own.running());
    std::map<std::string, std::string> env = box.env();
    env["JACK_DEFAULT_SERVER"] = own.name();
    Child amp({ampCommand(), "--no-gui", "--preset", "deep-dub"}, box.dir, env);
    ASSERT_TRUE(startedAudio(amp)) << amp.err();
    own.stop();
    EXPECT_EQ(amp.wait(), 1);
    EXPECT_EQ(amp.err(), "talvor-iii: the JACK server stopped\n");
    EXPECT_EQ(valuesOf(readText(box.config("last-sound.talpreset"))), presetValues("deep-dub"));
}

// ALSA at the rate and period asked, on alsa-lib's null devices (which
// take and give audio as fast as asked, so this run is brief): the audio
// thread runs the amp until a signal, then the sound is saved.
TEST(Standalone, AlsaPlaysUntilASignal) {
    Sandbox box;
    Child amp({ampCommand(), "--no-gui", "--alsa", "--input", "null", "--output", "null", "--rate", "44100", "--block",
               "128", "--preset", "mid-scoop"},
              box.dir, box.env());
    ASSERT_TRUE(waitFor([&] { return amp.out().find('\n') != std::string::npos; })) << amp.err();
    EXPECT_NE(amp.out().find("ALSA at 44100 Hz, 128 frames; round-trip latency 287 samples"), std::string::npos)
        << amp.out();
    EXPECT_EQ(amp.stop(), 0) << amp.err();
    EXPECT_EQ(amp.err(), "");
    EXPECT_EQ(valuesOf(readText(box.config("last-sound.talpreset"))), presetValues("mid-scoop"));
}

// Neither a JACK server nor the ALSA device named: one line, a non-zero exit.
TEST(Standalone, WithoutAnyAudioBackendSaysSoInOneLine) {
    Sandbox box;
    std::map<std::string, std::string> env = box.env();
    env["JACK_DEFAULT_SERVER"] = "talvor-no-such-server-" + std::to_string(getpid());
    Child amp({ampCommand(), "--no-gui", "--input", "no_such_alsa_device"}, box.dir, env);
    const int code = amp.wait();
    EXPECT_GT(code, 0) << "exit code (-1: it hung)";
    const std::string err = amp.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("no audio backend"), std::string::npos) << err;
    EXPECT_NE(err.find("JACK"), std::string::npos) << err;
    EXPECT_NE(err.find("no_such_alsa_device"), std::string::npos) << err;
}

// What the player named and the program cannot use: one line, a non-zero
// exit, before any audio starts.
TEST(Standalone, RefusesWhatItCannotUseInOneLine) {
    Sandbox box;
    const std::string fifo = box.dir + "/fifo.talpreset", huge = box.dir + "/huge.talpreset";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(huge) << "0=5\n";
    std::filesystem::resize_file(huge, (size_t(24) << 20) + 1);  // one byte past the largest state
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--preset", "no-such-preset"}, "no factory preset named 'no-such-preset'"},
        {{"--load-state", box.dir + "/missing.talpreset"}, "missing.talpreset' not found"},
        // Devices and FIFOs never end or block: refused before any read.
        {{"--load-state", "/dev/urandom"}, "'/dev/urandom' is not a regular file"},
        {{"--load-state", "/dev/zero"}, "'/dev/zero' is not a regular file"},
        {{"--load-state", fifo}, "fifo.talpreset' is not a regular file"},
        {{"--load-state", huge}, "is larger than 24 MiB"},
        {{"--plugin", box.dir + "/missing.clap"}, "cannot load"},
        {{"--block", "7"}, "--block expects"},
        {{"--jack", "--rate"}, "needs a value"},
        {{"--name", std::string(300, 'x')}, "JACK takes client names of at most"},
        {{"--jack", "--alsa"}, "--jack and --alsa contradict each other"},
        {{"--preset", "clean-di", "--load-state", box.dir + "/a.talpreset"}, "--preset and --load-state contradict"},
        {{"--preset", "99"}, "no factory preset number 99"},
    };
    for (const auto& [args, says] : cases) {
        std::vector<std::string> command = {ampCommand(), "--no-gui"};
        command.insert(command.end(), args.begin(), args.end());
        std::map<std::string, std::string> env = box.env();
        env["JACK_DEFAULT_SERVER"] = "talvor-no-such-server-" + std::to_string(getpid());
        Child amp(command, box.dir, env);
        EXPECT_GT(amp.wait(), 0) << args[0];
        const std::string err = amp.err();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(says), std::string::npos) << err;
    }
}

// ---------------------------------------------------------------- window

Window findWindow(Display* d, const std::string& title) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return 0;
    for (unsigned k = 0; k < count && !found; ++k) {
        char* name = nullptr;
        if (XFetchName(d, children[k], &name) && name) {
            if (std::string(name).rfind(title, 0) == 0) found = children[k];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

Window firstChild(Display* d, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    const Window child = count ? children[0] : 0;
    if (children) XFree(children);
    return child;
}

std::string titleOf(Display* d, Window w) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(d, w, &name) && name) title = name;
    if (name) XFree(name);
    return title;
}

XWindowAttributes attributes(Display* d, Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    return a;
}

void key(Display* d, KeySym sym, bool control = false) {
    const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), k = XKeysymToKeycode(d, sym);
    if (control) XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(d, k, True, CurrentTime);
    XTestFakeKeyEvent(d, k, False, CurrentTime);
    if (control) XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
    XSync(d, False);
}

// The program's window once its editor is in it; 0 when none comes.
Window openedWindow(Display* d) {
    Window w = 0;
    waitFor([&] {
        return (w = findWindow(d, kTitle)) && firstChild(d, w) && attributes(d, firstChild(d, w)).map_state == IsViewable;
    });
    return w;
}

class StandaloneWindow : public StandaloneJack {
protected:
    void SetUp() override {
        StandaloneJack::SetUp();
        const xtest::XServer& server = xtest::XServer::get();
        if (!server.available()) GTEST_SKIP() << "the window test needs an X server: " << server.reason();
        display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }
    Window open() { return openedWindow(display); }
    Display* display = nullptr;
};

// The window: titled, resizable at the editor's proportions, keys pick and
// save sounds, a drag on a knob changes the sound, and the sound and the
// window size come back at the next start.
TEST_F(StandaloneWindow, PlaysFromTheWindowAndRemembers) {
    Sandbox box;
    auto amp = std::make_unique<Child>(std::vector<std::string>{ampCommand(), "--no-connect", "--name", "win"}, box.dir,
                                       box.env());
    const Window w = open();
    ASSERT_TRUE(w) << amp->err();
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(display, w, &name));
    EXPECT_STREQ(name, kTitle);
    XFree(name);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(display, w, &hints, &supplied));
    ASSERT_TRUE(hints.flags & PAspect);
    EXPECT_EQ(hints.min_aspect.x * 990, hints.min_aspect.y * 2000);
    EXPECT_EQ(hints.max_aspect.x * 990, hints.max_aspect.y * 2000);
    EXPECT_EQ(hints.min_width, 700);
    EXPECT_EQ(hints.max_width, 2600);

    // Page Down: the first factory preset. Keys reach the window through
    // the editor under the pointer.
    const Window editor = firstChild(display, w);
    const double width = attributes(display, editor).width, s = width / 2000;
    xtest::Pointer pointer(display);
    const double x = talgui::TALKNOB[0].x * s, y = talgui::TALKNOB[0].y * s;  // VOLUME
    pointer.moveTo(editor, x, y);
    key(display, XK_Next);
    const host::PresetIndex index = host::indexPresets(testutil::plugin());
    ASSERT_FALSE(index.presets.empty());
    const std::string first = index.presets[0].name;
    ASSERT_TRUE(waitFor([&] { return amp->out().find("preset 1: " + first) != std::string::npos; })) << amp->out();
    ASSERT_TRUE(waitFor([&] { return titleOf(display, w) == std::string(kTitle) + " - " + first; }));

    key(display, XK_s, true);
    ASSERT_TRUE(waitFor([&] { return amp->out().find("saved the sound to ") != std::string::npos; })) << amp->out();
    const std::string out = amp->out();
    const size_t at = out.find("saved the sound to ") + 19;
    const std::string savedFile = out.substr(at, out.find('\n', at) - at);

    // Volume up by a drag; done once the editor has drawn the knob anew.
    auto knob = [&] {
        const xtest::Image im = xtest::grab(display, editor);
        std::vector<int> px;
        for (double dy = -30 * s; dy <= 30 * s; ++dy)
            for (double dx = -30 * s; dx <= 30 * s; ++dx) px.push_back(im.at(x + dx, y + dy).r);
        return px;
    };
    const std::vector<int> before = knob();
    pointer.press(1);
    for (int k = 1; k <= 8; ++k) {
        std::this_thread::sleep_for(40ms);
        pointer.moveTo(editor, x, y - 8 * k);
    }
    pointer.release(1);
    ASSERT_TRUE(waitFor([&] { return knob() != before; }));
    std::this_thread::sleep_for(300ms);

    // A resize to another shape: the window and the editor settle at the
    // editor's proportions.
    XResizeWindow(display, w, 1000, 300);
    XSync(display, False);
    ASSERT_TRUE(waitFor([&] {
        const XWindowAttributes a = attributes(display, w), e = attributes(display, firstChild(display, w));
        return a.width == 1000 && a.height == 495 && e.width == 1000 && e.height == 495;
    })) << attributes(display, w).width << "x" << attributes(display, w).height;

    ASSERT_EQ(amp->stop(), 0) << amp->err();
    const std::vector<double> got = valuesOf(readText(box.config("last-sound.talpreset"))), preset = presetValues(first);
    EXPECT_EQ(valuesOf(readText(savedFile)), preset) << savedFile;
    ASSERT_EQ(got.size(), preset.size());
    EXPECT_GT(got[0], preset[0] + 1) << "the drag turned the volume up";
    for (size_t k = 1; k < got.size(); ++k) EXPECT_EQ(got[k], preset[k]) << "parameter " << k;
    EXPECT_EQ(readText(box.config("window-size")), "1000 495\n");

    // The next start: the same size, the same sound.
    amp = std::make_unique<Child>(std::vector<std::string>{ampCommand(), "--no-connect", "--name", "win2"}, box.dir,
                                  box.env());
    const Window again = open();
    ASSERT_TRUE(again) << amp->err();
    EXPECT_EQ(attributes(display, again).width, 1000);
    EXPECT_EQ(attributes(display, firstChild(display, again)).width, 1000);
    ASSERT_EQ(amp->stop(), 0) << amp->err();
    EXPECT_EQ(valuesOf(readText(box.config("last-sound.talpreset"))), got);
}

// Started from a preset by its number, over a remembered sound and window
// size it cannot read: the title names the preset and the keys step on from
// it; each unreadable file is named in a line, and the sound file is kept
// as .unreadable rather than replaced by the sound saved on exit.
TEST_F(StandaloneWindow, StartsFromAPresetAndKeepsWhatItCannotRead) {
    Sandbox box;
    ASSERT_EQ(std::system(("mkdir -p '" + box.dir + "/config/talvor-iii'").c_str()), 0);
    const std::string junk = "\x01 not a sound\n";
    std::ofstream(box.config("last-sound.talpreset")) << junk;
    std::ofstream(box.config("window-size")) << "wide\n";
    const host::PresetIndex index = host::indexPresets(testutil::plugin());
    ASSERT_GE(index.presets.size(), 9u);
    Child amp({ampCommand(), "--no-connect", "--name", "numbered", "--preset", "8"}, box.dir, box.env());
    const Window w = open();
    ASSERT_TRUE(w) << amp.err();
    EXPECT_EQ(titleOf(display, w), std::string(kTitle) + " - " + index.presets[7].name);

    xtest::Pointer pointer(display);
    pointer.moveTo(firstChild(display, w), 10, 10);
    key(display, XK_Next);
    ASSERT_TRUE(waitFor([&] { return amp.out().find("preset 9: " + index.presets[8].name) != std::string::npos; }))
        << amp.out();
    ASSERT_EQ(amp.stop(), 0) << amp.err();

    const std::string err = amp.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_NE(err.find("could not be loaded; kept as " + box.config("last-sound.talpreset.unreadable")), std::string::npos)
        << err;
    EXPECT_NE(err.find("ignored " + box.config("window-size")), std::string::npos) << err;
    EXPECT_EQ(readText(box.config("last-sound.talpreset.unreadable")), junk);
    EXPECT_EQ(valuesOf(readText(box.config("last-sound.talpreset"))), presetValues(index.presets[8].name));
}

// On a screen narrower than the largest editor (2600 x 1287) the window
// opens at the largest editor size that fits, its hints say so, and a
// resize beyond the screen comes back to it.
TEST_F(StandaloneJack, TheWindowStaysWithinTheScreen) {
    xtest::XServer screen("1920x1080x24");
    if (!screen.available()) GTEST_SKIP() << "no Xvfb for a screen of its own: " << screen.reason();
    Display* d = XOpenDisplay(screen.display().c_str());
    ASSERT_TRUE(d);
    Sandbox box;
    ASSERT_EQ(std::system(("mkdir -p '" + box.dir + "/config/talvor-iii'").c_str()), 0);
    std::ofstream(box.config("window-size")) << "2600 1287\n";
    std::map<std::string, std::string> env = box.env();
    env["DISPLAY"] = screen.display();
    Child amp({ampCommand(), "--no-connect", "--name", "small-screen"}, box.dir, env);
    const Window w = openedWindow(d);
    ASSERT_TRUE(w) << amp.err();
    auto settledAt = [&](int width, int height) {
        return waitFor([&] {
            const XWindowAttributes a = attributes(d, w), e = attributes(d, firstChild(d, w));
            return a.width == width && a.height == height && e.width == width && e.height == height;
        });
    };
    EXPECT_TRUE(settledAt(1920, 950)) << attributes(d, w).width << "x" << attributes(d, w).height;
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(d, w, &hints, &supplied));
    EXPECT_EQ(hints.max_width, 1920);
    EXPECT_EQ(hints.max_height, 950);

    XResizeWindow(d, w, 1000, 495);
    XSync(d, False);
    ASSERT_TRUE(settledAt(1000, 495));
    XResizeWindow(d, w, 2400, 1188);
    XSync(d, False);
    EXPECT_TRUE(settledAt(1920, 950)) << attributes(d, w).width << "x" << attributes(d, w).height;
    XCloseDisplay(d);
    ASSERT_EQ(amp.stop(), 0) << amp.err();
    EXPECT_EQ(readText(box.config("window-size")), "1920 950\n");
}

}  // namespace
