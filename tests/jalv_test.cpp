// The LV2 editor embedded by a real host: jalv's GTK front end (through
// suil's X11-in-GTK wrapper, with instance access) on a JACK server with
// the dummy driver, in the test's X server. The window is read back with
// XGetImage: the panel shows, and a drag on the Volume knob moves it. (That the drag reaches the control
// port is checked by lv2_tests' embedded UI, where the port writes can be
// seen; jalv does not print them.)
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tables.h"

// Last: Xlib defines None, Status, Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "xsession.h"

extern char** environ;

namespace {

constexpr char kTitle[] = "Korvel Talvor-III Bass Amp (mono)";

// A child process, ended (SIGTERM, then waited for) with this object.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t io;
        posix_spawn_file_actions_init(&io);
        posix_spawn_file_actions_addopen(&io, 1, "/dev/null", 0x1 /* O_WRONLY */, 0);
        posix_spawn_file_actions_addopen(&io, 2, "/dev/null", 0x1, 0);
        if (posix_spawnp(&pid_, args[0], &io, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&io);
    }
    ~Child() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int k = 0; k < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// The first window below `w` whose name is `title`, or of the given size.
Window find(Display* d, Window w, const char* title, int width, int height) {
    char* name = nullptr;
    if (title && XFetchName(d, w, &name) && name) {
        const bool match = std::string(name) == title;
        XFree(name);
        if (match) return w;
    }
    XWindowAttributes a{};
    if (!title && XGetWindowAttributes(d, w, &a) && a.width == width && a.height == height &&
        a.map_state == IsViewable)
        return w;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned k = 0; k < n && !found; ++k) found = find(d, children[k], title, width, height);
    if (children) XFree(children);
    return found;
}

Window waitFor(Display* d, const char* title, int width, int height) {
    for (int k = 0; k < 300; ++k) {
        XSync(d, False);
        if (Window w = find(d, DefaultRootWindow(d), title, width, height)) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

// Pixels of a square around a point that differ between two images.
int changed(const xtest::Image& a, const xtest::Image& b, int cx, int cy, int r) {
    int n = 0;
    for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x) n += xtest::distance(a.at(x, y), b.at(x, y)) > 40;
    return n;
}

TEST(Jalv, EmbedsTheEditorAndADragMovesTheKnob) {
    if (!xtest::XServer::get().available()) GTEST_SKIP() << "no X server: " << xtest::XServer::get().reason();
    const std::string server = "talvor-test-" + std::to_string(getpid());
    Child jack({"jackd", "-r", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"});
    ASSERT_TRUE(jack.started());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("LV2_PATH", TALVOR_LV2_DIR, 1);
    Child jalv({"jalv.gtk3", "urn:vexmoor:talvor-iii:mono"});
    ASSERT_TRUE(jalv.started());

    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(waitFor(d, kTitle, 0, 0), 0u) << "jalv shows no window";
    const Window editor = waitFor(d, nullptr, 1400, 693);
    ASSERT_NE(editor, 0u) << "no editor in jalv's window";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const xtest::Image before = xtest::grab(d, editor);
    int painted = 0;
    for (int y = 0; y < before.height(); y += 4)
        for (int x = 0; x < before.width(); x += 4) painted += xtest::distance(before.at(x, y), {0, 0, 0}) > 16;
    EXPECT_GT(painted, 1400 * 693 / 16 / 2) << "the panel shows";

    const double s = 1400 / 2000.0;
    const int x = static_cast<int>(talgui::TALKNOB[0].x * s), y = static_cast<int>(talgui::TALKNOB[0].y * s);
    const xtest::Pointer pointer(d);
    pointer.moveTo(editor, x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pointer.press(1);
    for (int k = 1; k <= 6; ++k) {
        pointer.moveTo(editor, x, y - 6 * k);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    pointer.release(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const xtest::Image after = xtest::grab(d, editor);
    EXPECT_GT(changed(before, after, x, y, static_cast<int>(talgui::TALKNOB[0].radius * s)), 20) << "the knob did not move";
    XCloseDisplay(d);
}

}  // namespace
