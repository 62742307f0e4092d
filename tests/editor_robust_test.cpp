// The editor when the host does things in an awkward order: the parent
// window destroyed under it, the editor destroyed mid-drag, and ticks that
// have nothing to show.
#include "editor_fixture.h"

using namespace edtest;

namespace {

// The host's own X error handler; Xlib keeps one per process.
int g_hostErrors = 0;
int countHostError(Display*, XErrorEvent*) {
    ++g_hostErrors;
    return 0;
}

struct HostErrorHandler {
    XErrorHandler previous;
    HostErrorHandler() : previous(XSetErrorHandler(countHostError)) { g_hostErrors = 0; }
    ~HostErrorHandler() { XSetErrorHandler(previous); }
};

}  // namespace

TEST_F(EditorTest, HostDestroysTheParentUnderTheEditor) {
    Editor e;
    e.open(*display, 1400);
    e.tick();
    const HostErrorHandler handler;

    display->destroyWindow(e.parent);
    // Requests on the vanished window before and after the editor noticed.
    EXPECT_TRUE(e.gui.setSize(1000, 495));
    e.gui.show();
    e.tick(3);
    e.gui.hide();
    e.hostSets(kVolume, 8);
    e.tick();
    e.gui.destroy();
    display->sync();
    EXPECT_EQ(g_hostErrors, 0) << "X errors of the editor's connection stay inside the editor";

    // The handler is still the host's: an error of its own connection reaches it.
    XMapWindow(display->display(), e.parent);
    display->sync();
    EXPECT_EQ(g_hostErrors, 1);

    // The editor opens again in a new window.
    e.open(*display, 1400);
    e.tick();
    display->sync();
    EXPECT_EQ(g_hostErrors, 1);
}

TEST_F(EditorTest, DestroyedWhileDraggingEndsTheGesture) {
    Editor e;
    e.open(*display, 1400);
    const Point at = e.layout.knob(3);
    moveTo(e, at);
    pointer->press(1);
    e.tick();
    moveTo(e, {at.x, at.y - 50 * e.layout.s()});
    e.tick();
    e.gui.destroy();
    EXPECT_EQ(e.flush(), (Lines{"begin 3", "value 3 2", "end 3"}));
    pointer->release(1);
    EXPECT_EQ(e.flush(), Lines{});
}

TEST_F(EditorTest, ATickWithNothingChangedPresentsNoFrame) {
    Editor e;
    e.open(*display, 1400);
    // The response curves arriving would be a change: let them arrive first.
    for (int k = 0; k < 1000 && !e.record()->plot.ready; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(e.record()->plot.ready) << "the response job delivered";
    e.tick(3);
    // A mark the host paints into the editor's window survives as long as
    // the editor presents no frame (each frame paints every pixel).
    Display* d = display->display();
    const Window win = e.window();
    GC gc = XCreateGC(d, win, 0, nullptr);
    XSetForeground(d, gc, 0xff00ff);
    const auto markCount = [&] { return e.look().count(0, 0, 40, 40, {255, 0, 255}, 0); };
    XFillRectangle(d, win, gc, 0, 0, 40, 40);
    display->sync();
    ASSERT_EQ(markCount(), 1600);

    e.tick(20);  // past the status line's refresh period
    EXPECT_EQ(markCount(), 1600) << "nothing changed, nothing drawn";

    e.hostSets(kTreble, 2);
    e.tick();
    EXPECT_EQ(markCount(), 0) << "a parameter change presents a frame";
    XFreeGC(d, gc);
}

TEST_F(EditorTest, OddSizesAndAMissingParentWindowAreHarmless) {
    Editor e;
    e.open(*display, 1400);
    const HostErrorHandler handler;
    // Sizes a host should have passed through adjust_size first: refused.
    struct Size {
        uint32_t w, h;
    };
    for (const Size& s : {Size{0, 0}, Size{1, 1}, Size{5000, 100}, Size{700, 4000}, Size{1400, 693}}) {
        EXPECT_EQ(e.gui.setSize(s.w, s.h), s.w == 1400);
        e.hostSets(kVolume, s.w % 10);
        e.tick(2);
    }
    // A parent id no window has (the host's window closed long ago).
    const Window gone = display->createParent(100, 100);
    display->destroyWindow(gone);
    e.gui.setParent(gone);
    e.gui.show();
    e.tick(2);
    e.gui.destroy();
    display->sync();
    EXPECT_EQ(g_hostErrors, 0);

    // The editor still opens properly afterwards.
    e.open(*display, 1000);
    e.tick();
    const Point strip = e.layout.lower(850, 40);
    EXPECT_LE(distance(e.look().at(strip.x, strip.y), kStripBackground), 2);
}

TEST_F(EditorTest, WithoutHostTimersTheEditorDrawsOnShow) {
    Editor e;
    e.loaded.host.offerExtensions = false;
    e.open(*display, 1400);
    EXPECT_TRUE(e.loaded.host.timers.empty());
    const Point strip = e.layout.lower(850, 40);
    EXPECT_LE(distance(e.look().at(strip.x, strip.y), kStripBackground), 2);
    e.gui.destroy();
}
