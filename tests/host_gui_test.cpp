// The test host's editor support on its own: the X server, the host window,
// pixels read back, XTest input arriving where it was aimed, and the timer
// tick reaching every registered timer.
#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host_gui.h"
#include "xsession.h"

namespace {

std::unique_ptr<host::HostDisplay> openDisplay() {
    std::string error;
    auto d = host::HostDisplay::open(&error);
    EXPECT_TRUE(d) << error;
    return d;
}

}  // namespace

TEST(HostGui, PixelsAndPointerReachTheHostWindow) {
    if (!xtest::XServer::get().available()) GTEST_SKIP() << "no X server: " << xtest::XServer::get().reason();
    auto host = openDisplay();
    ASSERT_TRUE(host);
    Display* d = host->display();
    const Window w = host->createParent(200, 100);
    XSelectInput(d, w, PointerMotionMask | ButtonPressMask | ButtonReleaseMask);

    GC gc = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, gc, 0x20c040);
    XFillRectangle(d, w, gc, 10, 20, 30, 40);
    XFreeGC(d, gc);
    host->sync();
    const xtest::Image img = xtest::grab(d, w);
    ASSERT_EQ(img.width(), 200);
    ASSERT_EQ(img.height(), 100);
    EXPECT_EQ(img.count(10, 20, 40, 60, {0x20, 0xc0, 0x40}, 0), 30 * 40);
    EXPECT_EQ(distance(img.at(5, 5), {0, 0, 0}), 0);

    const xtest::Pointer pointer(d);
    pointer.moveTo(w, 50, 30);
    pointer.click(1);
    XEvent ev;
    std::vector<XEvent> seen;
    while (XPending(d)) {
        XNextEvent(d, &ev);
        seen.push_back(ev);
    }
    const auto press = std::find_if(seen.begin(), seen.end(), [](const XEvent& e) { return e.type == ButtonPress; });
    ASSERT_NE(press, seen.end());
    EXPECT_EQ(press->xbutton.button, 1u);
    EXPECT_EQ(press->xbutton.x, 50);
    EXPECT_EQ(press->xbutton.y, 30);
    EXPECT_EQ(seen.back().type, ButtonRelease);
    EXPECT_EQ(host->firstChild(w), 0u);
    host->destroyWindow(w);
}

namespace {

// A plug-in that only has timers: records which timer fired and, on its
// first call, unregisters the timer `dropOnFirst`.
struct TimerPlugin {
    clap_plugin_t plugin{};
    const clap_host_t* host = nullptr;
    std::vector<clap_id> fired;
    clap_id dropOnFirst = CLAP_INVALID_ID;

    static const clap_plugin_timer_support_t kTimer;
    static TimerPlugin* of(const clap_plugin_t* p) { return static_cast<TimerPlugin*>(p->plugin_data); }

    explicit TimerPlugin(const clap_host_t* h) : host(h) {
        plugin.plugin_data = this;
        plugin.get_extension = [](const clap_plugin_t*, const char* id) -> const void* {
            return std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) ? nullptr : &kTimer;
        };
    }
    const clap_host_timer_support_t* hostTimers() const {
        return static_cast<const clap_host_timer_support_t*>(host->get_extension(host, CLAP_EXT_TIMER_SUPPORT));
    }
};

const clap_plugin_timer_support_t TimerPlugin::kTimer = {[](const clap_plugin_t* p, clap_id id) {
    TimerPlugin* self = of(p);
    self->fired.push_back(id);
    if (self->dropOnFirst != CLAP_INVALID_ID) {
        self->hostTimers()->unregister_timer(self->host, self->dropOnFirst);
        self->dropOnFirst = CLAP_INVALID_ID;
    }
}};

}  // namespace

TEST(HostTimers, TickFiresEveryRegisteredTimerOnceAndDueOnesOnTime) {
    host::Host h;
    TimerPlugin tp(h.clap());
    clap_id editor = CLAP_INVALID_ID, instance = CLAP_INVALID_ID;
    ASSERT_TRUE(tp.hostTimers()->register_timer(h.clap(), 33, &editor));
    ASSERT_TRUE(tp.hostTimers()->register_timer(h.clap(), 50, &instance));
    EXPECT_NE(editor, instance);

    h.timers.fireAll(&tp.plugin);
    EXPECT_EQ(tp.fired, (std::vector<clap_id>{editor, instance}));

    // A timer that an earlier callback of the same tick unregistered stays quiet.
    tp.fired.clear();
    tp.dropOnFirst = instance;
    h.timers.fireAll(&tp.plugin);
    EXPECT_EQ(tp.fired, (std::vector<clap_id>{editor}));
    EXPECT_FALSE(h.timers.contains(instance));

    // Due timers: each at its period after the last firing, with the wait
    // until the next one.
    host::Timers t;
    const clap_id fast = t.add(33, 0), slow = t.add(100, 0);
    tp.fired.clear();
    EXPECT_EQ(t.fireDue(&tp.plugin, 10, 1000), 23);
    EXPECT_TRUE(tp.fired.empty());
    EXPECT_EQ(t.fireDue(&tp.plugin, 33, 1000), 33);
    EXPECT_EQ(t.fireDue(&tp.plugin, 100, 1000), 33) << "both fired at 100, the fast one next at 133";
    EXPECT_EQ(tp.fired, (std::vector<clap_id>{fast, fast, slow}));
    EXPECT_EQ(t.fireDue(&tp.plugin, 100, 20), 20) << "at most the idle wait";
    EXPECT_EQ(host::Timers().fireDue(&tp.plugin, 0, 50), 50) << "without timers: the idle wait";
}
