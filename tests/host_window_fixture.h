// A test that embeds an editor the way a host does: a mapped 1400 x 693
// parent window on the tests' X server (skipped without one).
#pragma once
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include "xsession.h"

namespace xtest {

class HostWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XServer::get().available()) GTEST_SKIP() << "no X server: " << XServer::get().reason();
        d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1400, 693, 0, 0, 0);
        XMapWindow(d, parent);
        XSync(d, False);
    }
    void TearDown() override {
        if (!d) return;
        XDestroyWindow(d, parent);
        XCloseDisplay(d);
    }
    // Pixels of the parent, one in 4 x 4, that are not its black background.
    int painted() const {
        const Image img = grab(d, parent);
        int n = 0;
        for (int y = 0; y < img.height(); y += 4)
            for (int x = 0; x < img.width(); x += 4) n += distance(img.at(x, y), {0, 0, 0}) > 16;
        return n;
    }
    Display* d = nullptr;
    Window parent = 0;
};

}  // namespace xtest
