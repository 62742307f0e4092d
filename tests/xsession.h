// The X server the editor tests run in, and the two ways a test meets a
// window as a user would: reading its pixels back and driving the pointer.
#pragma once
#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace xtest {

// The display named by DISPLAY when it answers and offers XTest; otherwise a
// private Xvfb on a free display number, started on first use and stopped at
// exit (it also ends with this process if the process dies).
class XServer {
public:
    static XServer& get();
    // A private Xvfb of the given screen ("WIDTHxHEIGHTxDEPTH") for a test
    // that needs another screen size; DISPLAY is left as it is.
    explicit XServer(const std::string& screen);
    bool available() const { return available_; }
    // Why no server is available (empty when one is).
    const std::string& reason() const { return reason_; }
    // The display name (":N") of an Xvfb started here; empty when DISPLAY named a server.
    const std::string& display() const { return display_; }
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

private:
    XServer();
    void startXvfb(const std::string& screen);
    void stopXvfb();
    bool available_ = false;
    std::string reason_, display_;
    int pid_ = -1;
    Display* keeper_ = nullptr;  // held open so that Xvfb lives until we exit
};

struct Rgb {
    int r, g, b;
};
// Largest per-channel difference.
int distance(Rgb a, Rgb b);

// A window's pixels at one moment.
class Image {
public:
    Image() = default;
    Image(int width, int height) : width_(width), height_(height), px_(static_cast<size_t>(width) * height) {}
    int width() const { return width_; }
    int height() const { return height_; }
    bool contains(double x, double y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
    // The pixel that holds point (x, y); callers pass pixel-space points.
    Rgb at(double x, double y) const;
    void set(int x, int y, Rgb c) { px_[static_cast<size_t>(y) * width_ + x] = c; }
    // Pixels of the rectangle within `tolerance` of `colour`.
    int count(int x0, int y0, int x1, int y1, Rgb colour, int tolerance) const;

private:
    int width_ = 0, height_ = 0;
    std::vector<Rgb> px_;
};

// XGetImage of the whole window (it must be viewable).
Image grab(Display* d, Window w);

// XTest pointer of the server; positions are in the given window's pixels.
class Pointer {
public:
    explicit Pointer(Display* d) : d_(d) {}
    void moveTo(Window w, double x, double y) const;
    void press(unsigned button) const;
    void release(unsigned button) const;
    // Press and release without motion (a click or a wheel notch).
    void click(unsigned button) const;

private:
    Display* d_;
};

}  // namespace xtest
