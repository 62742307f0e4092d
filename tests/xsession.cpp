/*
 * Gives the editor tests an X server, a way to read a window's pixels and a pointer they can
 * drive. XServer::get first tries the display named by DISPLAY, and keeps it if it answers and
 * offers XTest. Otherwise it forks an Xvfb, reads the display number Xvfb writes back through a
 * pipe, and holds one connection open for as long as the object lives. grab converts the window
 * contents into Rgb values through the visual's channel masks. Pointer sends XTest events and
 * syncs after each one, so the server has handled an event before the test checks its effect.
 */
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include "xsession.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace xtest {

namespace {

bool hasXTest(Display* d) {
    int event = 0, error = 0, major = 0, minor = 0;
    // Only whether the extension exists matters; its event, error and version numbers are
    // discarded.
    return XTestQueryExtension(d, &event, &error, &major, &minor);
}

// Wide enough for the largest editor, 2600 pixels across.
constexpr char kScreen[] = "2700x1400x24";
// Applies to each poll of the pipe, not to the whole start-up.
constexpr int kStartTimeoutMs = 15000;

}  // namespace

// The first call finds or starts the server; the static is destroyed at exit, which runs stopXvfb.
XServer& XServer::get() {
    static XServer server;
    return server;
}

XServer::XServer() {
    // A server named by DISPLAY is only probed and then used as it is, so display_ stays empty and
    // no Xvfb is started.
    if (Display* d = XOpenDisplay(nullptr)) {
        const bool usable = hasXTest(d);
        XCloseDisplay(d);
        if (usable) {
            available_ = true;
            return;
        }
    }
    startXvfb(kScreen);
    // DISPLAY changes only once Xvfb has started, so later XOpenDisplay(nullptr) calls in the
    // tests reach the private server.
    if (available_) setenv("DISPLAY", display_.c_str(), 1);
}

XServer::XServer(const std::string& screen) { startXvfb(screen); }

XServer::~XServer() { stopXvfb(); }

void XServer::startXvfb(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) {
        reason_ = "no pipe for Xvfb's display number";
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Xvfb ends with us, and -terminate ends it when our last connection closes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        // Xvfb's output goes to /dev/null so that it does not mix with the test output.
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-terminate",
               static_cast<char*>(nullptr));
        // This runs only when execlp failed; _exit keeps the child from running the test process's
        // exit handlers.
        _exit(127);
    }
    // With the write end closed here, a child that exits without writing gives EOF, and the read
    // loop ends instead of waiting for the timeout.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        reason_ = "cannot fork to start Xvfb";
        return;
    }
    pid_ = pid;

    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // -displayfd makes Xvfb write its display number and a newline; reading "1\n" yields ":1". A
    // timeout or EOF leaves the line unfinished.
    while (number.empty() || number.back() != '\n') {
        if (poll(&p, 1, kStartTimeoutMs) <= 0) break;
        char c = 0;
        if (read(fds[0], &c, 1) != 1) break;
        number += c;
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n') {
        reason_ = "Xvfb did not start (is the Debian package xvfb installed?)";
        stopXvfb();
        return;
    }
    number.pop_back();
    display_ = ":" + number;
    // -terminate stops Xvfb when its last client leaves, so keeper_ keeps it alive between the
    // tests' own connections.
    keeper_ = XOpenDisplay(display_.c_str());
    if (!keeper_ || !hasXTest(keeper_)) {
        reason_ = "Xvfb on :" + number + " refused a connection or lacks XTest";
        stopXvfb();
        return;
    }
    available_ = true;
}

void XServer::stopXvfb() {
    if (keeper_) XCloseDisplay(keeper_);
    keeper_ = nullptr;
    // Calling it again does nothing, because keeper_ and pid_ are reset here; the failure paths
    // and the destructor both reach it.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Reaping the child leaves no zombie behind.
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    available_ = false;
}

namespace {

// Cairo's and fontconfig's process-wide font caches (fontconfig keeps its
// configuration for the life of the process) are dropped once every test is
// done, so that the leak checker sees only what was really lost. Only safe
// while no Cairo object is alive.
class DropFontCachesAtExit : public ::testing::Environment {
    void TearDown() override {
        cairo_debug_reset_static_data();
        FcFini();
    }
};
// Registration happens during static initialisation, and gtest takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const g_dropAtExit = ::testing::AddGlobalTestEnvironment(new DropFontCachesAtExit);
}  // namespace


// ---------------------------------------------------------------- pixels

int distance(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

Rgb Image::at(double x, double y) const {
    // Points outside the image read the nearest edge pixel: at(-3, 2.7) on a 10x10 image reads (0,
    // 2).
    const int ix = std::clamp(static_cast<int>(std::floor(x)), 0, width_ - 1);
    const int iy = std::clamp(static_cast<int>(std::floor(y)), 0, height_ - 1);
    return px_[static_cast<size_t>(iy) * width_ + ix];
}

int Image::count(int x0, int y0, int x1, int y1, Rgb colour, int tolerance) const {
    int n = 0;
    // The rectangle is half-open, [x0,x1) by [y0,y1), and clipped to the image; a rectangle that
    // is empty or lies off the image counts 0.
    for (int y = std::max(y0, 0); y < std::min(y1, height_); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, width_); ++x)
            if (distance(px_[static_cast<size_t>(y) * width_ + x], colour) <= tolerance) ++n;
    return n;
}

namespace {

// 8-bit value of one channel under a visual's mask.
int channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    // shift finds the mask's lowest set bit, and max is the field's full value. With mask 0xf800
    // the shift is 11 and max is 31, so a field of 31 maps to 255.
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

Image grab(Display* d, Window w) {
    XWindowAttributes a{};
    // When the attributes or the image cannot be read, the result is an empty 0x0 Image.
    if (!XGetWindowAttributes(d, w, &a)) return {};
    XImage* xi = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                           ZPixmap);
    if (!xi) return {};
    Image img(a.width, a.height);
    // Rows are stepped by bytes_per_line because they may be padded; every other layout goes
    // through XGetPixel.
    const bool direct = xi->bits_per_pixel == 32 && xi->byte_order == LSBFirst;  // the usual TrueColor layout
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p =
                direct ? reinterpret_cast<const uint32_t*>(xi->data + static_cast<ptrdiff_t>(y) * xi->bytes_per_line)[x]
                       : XGetPixel(xi, x, y);
            img.set(x, y, {channel(p, xi->red_mask), channel(p, xi->green_mask), channel(p, xi->blue_mask)});
        }
    XDestroyImage(xi);
    return img;
}

// ---------------------------------------------------------------- pointer

void Pointer::moveTo(Window w, double x, double y) const {
    Window child = 0;
    int rx = 0, ry = 0;
    const int screen = DefaultScreen(d_);
    // XTestFakeMotionEvent takes root-window coordinates, so the window-local point is rounded and
    // then translated.
    XTranslateCoordinates(d_, w, RootWindow(d_, screen), static_cast<int>(std::lround(x)),
                          static_cast<int>(std::lround(y)), &rx, &ry, &child);
    XTestFakeMotionEvent(d_, screen, rx, ry, CurrentTime);
    // XSync waits until the server has processed the fake event.
    XSync(d_, False);
}

void Pointer::press(unsigned button) const {
    XTestFakeButtonEvent(d_, button, True, CurrentTime);
    XSync(d_, False);
}

void Pointer::release(unsigned button) const {
    XTestFakeButtonEvent(d_, button, False, CurrentTime);
    XSync(d_, False);
}

void Pointer::click(unsigned button) const {
    press(button);
    release(button);
}

}  // namespace xtest
