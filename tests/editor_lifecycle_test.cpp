// The editor's life through the clap.gui calls, in a real X server: what a
// host asks, the window it gets, resizing, showing, hiding, replacing and
// destroying, and two editors at once.
#include "editor_fixture.h"
#include "surface_count.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>

using namespace edtest;

namespace {

// Reads a window's size and map state through the host's own connection; the struct starts zeroed,
// so a query that fills nothing reads as a 0 x 0 window.
XWindowAttributes attributes(const host::HostDisplay& d, Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d.display(), w, &a);
    return a;
}

// XQueryTree reports the parent through `up` and also allocates the child list, which has to be
// released with XFree even though only the parent is wanted here.
Window parentOf(const host::HostDisplay& d, Window w) {
    Window root = 0, up = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(d.display(), w, &root, &up, &children, &n);
    if (children) XFree(children);
    return up;
}

// The children are copied into the vector before XFree releases Xlib's array; when n is 0 the
// copied range is empty, so the vector is empty.
std::vector<Window> childrenOf(const host::HostDisplay& d, Window w) {
    Window root = 0, up = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(d.display(), w, &root, &up, &children, &n);
    std::vector<Window> out(children, children + n);
    if (children) XFree(children);
    return out;
}

// The lower area's top strip is painted below the panel picture (here
// between the DRIVE block and the INPUT knob).
bool showsTheEditor(const xtest::Image& img, const Layout& l) {
    // At width 1400 this is about (992, 215): 850 lower units times 1400/1200, and the panel's 240
    // design rows times 0.7 plus 40 lower units. A tolerance of 2 demands the strip's own colour,
    // so a black or unpainted window fails.
    const Point strip = l.lower(850, 40);
    return distance(img.at(strip.x, strip.y), kStripBackground) <= 2;
}

}  // namespace

// Only embedded X11 is supported: the table pairs each API and floating flag with the expected
// answer, and the preferred API must agree.
TEST_F(EditorTest, OffersEmbeddedX11Only) {
    Editor e;
    ASSERT_TRUE(e.gui.offered());
    EXPECT_NE(e.loaded.inst.ext<void>(CLAP_EXT_TIMER_SUPPORT), nullptr);
    struct Api {
        const char* api;
        bool floating;
        bool supported;
    };
    for (const Api& c : {Api{"x11", false, true}, Api{"x11", true, false}, Api{"win32", false, false},
                         Api{"cocoa", false, false}, Api{"wayland", false, false}}) {
        EXPECT_EQ(e.gui.isApiSupported(c.api, c.floating), c.supported) << c.api << " floating " << c.floating;
    }
    std::string api;
    bool floating = true;
    ASSERT_TRUE(e.gui.preferredApi(&api, &floating));
    EXPECT_EQ(api, "x11");
    EXPECT_FALSE(floating);

    // Unsupported requests leave everything untouched: no timer, no window.
    EXPECT_FALSE(e.gui.create("win32", false));
    EXPECT_FALSE(e.gui.create("x11", true));
    EXPECT_TRUE(e.loaded.host.timers.empty());
    // With no editor created, even the root window is refused as a parent, and show and hide have
    // nothing to act on.
    EXPECT_FALSE(e.gui.setParent(DefaultRootWindow(display->display())));
    EXPECT_FALSE(e.gui.show());
    EXPECT_FALSE(e.gui.hide());

    // Scale and transient requests are declined, while resizing is offered at a fixed 2000:990
    // aspect, which turns width 1400 into height 693.
    EXPECT_FALSE(e.gui.setScale(2.0));
    EXPECT_FALSE(e.gui.setTransient(DefaultRootWindow(display->display())));
    EXPECT_TRUE(e.gui.canResize());
    clap_gui_resize_hints_t hints{};
    ASSERT_TRUE(e.gui.resizeHints(&hints));
    EXPECT_TRUE(hints.can_resize_horizontally);
    EXPECT_TRUE(hints.can_resize_vertically);
    EXPECT_TRUE(hints.preserve_aspect_ratio);
    EXPECT_EQ(hints.aspect_ratio_width, 2000u);
    EXPECT_EQ(hints.aspect_ratio_height, 990u);
}

// The width is clamped to 700..2600 and the asked height is ignored; the height follows from the
// width at 990/2000. For example 500 becomes 700 and 346.5 is answered as 347, and UINT32_MAX
// clamps to 2600 x 1287 without overflow.
TEST_F(EditorTest, AdjustSizeClampsTheWidthAndKeepsTheAspect) {
    Editor e;
    struct Case {
        uint32_t w, h, wantW, wantH;
    };
    for (const Case& c : {Case{500, 300, 700, 347}, Case{0, 0, 700, 347}, Case{3000, 5, 2600, 1287},
                          Case{1400, 1, 1400, 693}, Case{1400, 5000, 1400, 693}, Case{999, 0, 999, 495},
                          Case{2600, 1287, 2600, 1287}, Case{UINT32_MAX, UINT32_MAX, 2600, 1287}}) {
        uint32_t w = c.w, h = c.h;
        ASSERT_TRUE(e.gui.adjustSize(&w, &h));
        EXPECT_EQ(w, c.wantW) << c.w << " x " << c.h;
        EXPECT_EQ(h, c.wantH) << c.w << " x " << c.h;
    }
}

// set_size takes exactly the sizes adjust_size gives (a host rounding the
// hints' aspect ratio the other way is a pixel off); anything else, however
// large, is refused before a pixel is drawn and the editor keeps its size.
TEST_F(EditorTest, SetSizeTakesOnlyTheSizesAdjustSizeAllows) {
    Editor e;
    e.open(*display, 1400);
    const Window win = e.window();
    clap_gui_resize_hints_t hints{};
    ASSERT_TRUE(e.gui.resizeHints(&hints));
    ASSERT_TRUE(e.gui.canResize());
    // Whatever adjust_size answers is accepted, and so is the hints' height rounded either way.
    for (const uint32_t asked : {0u, 1u, 699u, 700u, 1001u, 1400u, 2599u, 2600u, 2601u, 16000u, UINT32_MAX}) {
        // Each asked value goes through adjust_size first, so every accepted size here is one the
        // editor itself proposed.
        uint32_t w = asked, h = asked;
        ASSERT_TRUE(e.gui.adjustSize(&w, &h));
        EXPECT_TRUE(e.gui.setSize(w, h)) << "adjusted from " << asked;
        // For w = 700 the exact height is 346.5, so both 346 and 347 must be accepted; for 1400
        // both roundings give 693.
        const double exact = double(w) * hints.aspect_ratio_height / hints.aspect_ratio_width;
        EXPECT_TRUE(e.gui.setSize(w, uint32_t(std::floor(exact)))) << w;
        EXPECT_TRUE(e.gui.setSize(w, uint32_t(std::ceil(exact)))) << w;
    }
    struct Size {
        uint32_t w, h;
    };
    // A known size is set first so that each refusal can be checked against it, both in what
    // size() reports and in the X window's real attributes.
    ASSERT_TRUE(e.gui.setSize(1000, 495));
    for (const Size& s : {Size{16000, 7920}, Size{32767, 16000}, Size{2601, 1287}, Size{699, 346}, Size{0, 0},
                          Size{1, 1}, Size{1400, 695}, Size{1400, 691}, Size{5000, 100}, Size{700, 4000},
                          Size{UINT32_MAX, UINT32_MAX}}) {
        // The refused sizes include 16000 x 7920 (right aspect but too wide), 2601 (one past the
        // maximum), 699 (one below the minimum), and 1400 x 695 and 691 (two off the exact 693).
        EXPECT_FALSE(e.gui.setSize(s.w, s.h)) << s.w << " x " << s.h;
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(e.gui.size(&w, &h));
        EXPECT_EQ(w, 1000u) << s.w << " x " << s.h;
        EXPECT_EQ(h, 495u) << s.w << " x " << s.h;
        const XWindowAttributes a = attributes(*display, win);
        EXPECT_EQ(a.width, 1000) << s.w << " x " << s.h;
        EXPECT_EQ(a.height, 495) << s.w << " x " << s.h;
    }
    // Before the editor exists, a refused size is not remembered either.
    Editor fresh;
    EXPECT_FALSE(fresh.gui.setSize(16000, 7920));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(fresh.gui.size(&w, &h));
    EXPECT_EQ(w, 1400u);
}

TEST_F(EditorTest, CreateParentShowResizeHideDestroy) {
    Editor e;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(e.gui.size(&w, &h));
    // Before create, the height is still 0; it only becomes 693 once create has run.
    EXPECT_EQ(w, 1400u);
    EXPECT_EQ(h, 0u);

    ASSERT_TRUE(e.gui.create());
    // Create registers exactly one host timer with a period of 33 ms, roughly 30 ticks a second.
    ASSERT_EQ(e.loaded.host.timers.size(), 1u);
    EXPECT_EQ(e.loaded.host.timers.period(e.loaded.host.timers.ids().front()), 33u);
    ASSERT_TRUE(e.gui.size(&w, &h));
    EXPECT_EQ(w, 1400u);
    EXPECT_EQ(h, 693u);

    const Window parent = display->createParent(1400, 693);
    // open() is not used here, so the fixture's connection and parent are set by hand; window()
    // and look() need both.
    e.x = display.get();
    e.parent = parent;
    ASSERT_TRUE(e.gui.setParent(parent));
    const Window win = e.window();
    ASSERT_NE(win, 0u);
    XWindowAttributes a = attributes(*display, win);
    EXPECT_EQ(a.width, 1400);
    EXPECT_EQ(a.height, 693);
    // set_parent makes the editor's window at the editor's size but leaves it unmapped until show.
    EXPECT_EQ(a.map_state, IsUnmapped);

    ASSERT_TRUE(e.gui.show());
    EXPECT_EQ(attributes(*display, win).map_state, IsViewable);
    EXPECT_TRUE(showsTheEditor(e.look(), Layout{1400}));

    // set_size resizes the existing X window at once and redraws it, which is why the strip check
    // uses the 1000-wide layout.
    ASSERT_TRUE(e.gui.setSize(1000, 495));
    a = attributes(*display, win);
    EXPECT_EQ(a.width, 1000);
    EXPECT_EQ(a.height, 495);
    ASSERT_TRUE(e.gui.size(&w, &h));
    EXPECT_EQ(w, 1000u);
    EXPECT_EQ(h, 495u);
    EXPECT_TRUE(showsTheEditor(e.look(), Layout{1000})) << "a frame at the new width";

    ASSERT_TRUE(e.gui.hide());
    EXPECT_EQ(attributes(*display, win).map_state, IsUnmapped);
    ASSERT_TRUE(e.gui.show());
    EXPECT_EQ(attributes(*display, win).map_state, IsViewable);

    e.gui.destroy();
    // The host connection is synced before the window tree is read.
    display->sync();
    EXPECT_TRUE(childrenOf(*display, parent).empty());
    EXPECT_TRUE(e.loaded.host.timers.empty());
    // After destroy, show and set_parent fail like before a create.
    EXPECT_FALSE(e.gui.show());
    EXPECT_FALSE(e.gui.setParent(parent));
}

TEST_F(EditorTest, CreateAgainReusesTheConnectionWithANewTimer) {
    Editor e;
    e.open(*display, 1400);
    // The instance's connection pointer is recorded so that destroy followed by create can be
    // checked to keep the same connection.
    const void* connection = e.record()->editor.display;
    ASSERT_NE(connection, nullptr);
    const clap_id firstTimer = e.loaded.host.timers.ids().front();

    e.gui.destroy();
    EXPECT_EQ(e.record()->editor.display, connection) << "the connection stays open";
    ASSERT_TRUE(e.gui.create());
    EXPECT_EQ(e.record()->editor.display, connection);
    ASSERT_EQ(e.loaded.host.timers.size(), 1u);
    // A new timer is registered, with a different id from the first.
    EXPECT_NE(e.loaded.host.timers.ids().front(), firstTimer);

    // A second create keeps the editor and registers nothing more.
    ASSERT_TRUE(e.gui.create());
    EXPECT_EQ(e.loaded.host.timers.size(), 1u);

    // e.parent is still the window made by open(); the recreated editor is attached to it again
    // and shown, and two ticks pass before the frame is read.
    ASSERT_TRUE(e.gui.setParent(e.parent));
    ASSERT_TRUE(e.gui.show());
    e.tick(2);
    EXPECT_TRUE(showsTheEditor(e.look(), e.layout));
}

TEST_F(EditorTest, ConnectionFailureIsRetriedByTheNextCreate) {
    Editor e;
    const std::string name = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    // The display is switched only for this create and restored right after, so the open() that
    // follows connects to the real server and shows the retry.
    setenv("DISPLAY", ":65000", 1);  // a display nobody serves
    const bool created = e.gui.create();
    setenv("DISPLAY", name.c_str(), 1);
    EXPECT_FALSE(created);
    EXPECT_EQ(e.record()->editor.display, nullptr);
    e.open(*display, 1400);
    EXPECT_NE(e.record()->editor.display, nullptr);
}

TEST_F(EditorTest, SetParentTwiceMovesTheEditorToTheNewWindow) {
    Editor e;
    e.open(*display, 1400);
    const Window second = display->createParent(1400, 693);
    // A second parent replaces the editor's window: the child of the first parent goes away, and a
    // new, unmapped child appears under the second.
    ASSERT_TRUE(e.gui.setParent(second));
    display->sync();
    EXPECT_TRUE(childrenOf(*display, e.parent).empty()) << "the first window is destroyed";
    const std::vector<Window> now = childrenOf(*display, second);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(attributes(*display, now[0]).map_state, IsUnmapped);

    ASSERT_TRUE(e.gui.show());
    // window() looks for the child of e.parent, so it must name the new parent before the frame is
    // read.
    e.parent = second;
    EXPECT_TRUE(showsTheEditor(e.look(), e.layout)) << "the kept panel picture draws in the new window";
}

TEST_F(EditorTest, SetParentWithWindowZeroUsesTheRootWindow) {
    Editor e;
    const Window root = DefaultRootWindow(display->display());
    ASSERT_TRUE(e.gui.create());
    ASSERT_TRUE(e.gui.setParent(0));
    // Among the root's children (Cairo may keep a tiny helper window there too).
    auto editorSized = [&] {
        // Only children of exactly 1400 x 693 are counted, because the root has other children.
        std::vector<Window> found;
        for (Window w : childrenOf(*display, root)) {
            const XWindowAttributes a = attributes(*display, w);
            if (a.width == 1400 && a.height == 693) found.push_back(w);
        }
        return found;
    };
    const std::vector<Window> found = editorSized();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(parentOf(*display, found[0]), root);
    ASSERT_TRUE(e.gui.show());
    EXPECT_EQ(attributes(*display, found[0]).map_state, IsViewable);
    e.gui.destroy();
    // After destroy, no editor-sized child of the root remains.
    EXPECT_TRUE(editorSized().empty());
}

TEST_F(EditorTest, TwoInstancesWithEditorsAtOnce) {
    Editor a, b;
    a.open(*display, 1400);
    b.open(*display, 1000, 700);  // below the first, so neither hides the other
    EXPECT_NE(a.window(), b.window());
    // Each instance has its own X connection, so destroying one editor leaves the other's
    // connection open.
    EXPECT_NE(a.record()->editor.display, b.record()->editor.display) << "each instance has its own connection";

    a.tick(2);
    b.tick(2);
    EXPECT_TRUE(showsTheEditor(a.look(), a.layout));
    EXPECT_TRUE(showsTheEditor(b.look(), b.layout));

    // One editor gone, the other still follows its instance.
    a.gui.destroy();
    const xtest::Image before = b.look();
    b.hostSets(kVolume, 9);
    b.tick();
    const xtest::Image after = b.look();
    // The square around the Volume knob, its radius times s (0.5 at width 1000), is compared pixel
    // by pixel; a channel distance over 40 counts as a moved pointer.
    const Point k = b.layout.knob(0);
    const double r = talgui::TALKNOB[0].radius * b.layout.s();
    int changed = 0;
    for (int y = int(k.y - r); y < int(k.y + r); ++y)
        for (int x = int(k.x - r); x < int(k.x + r); ++x) changed += distance(before.at(x, y), after.at(x, y)) > 40;
    EXPECT_GT(changed, 0) << "the Volume pointer moved in the remaining editor";
}

TEST_F(EditorTest, InstanceDestroyTearsDownAnOpenEditor) {
    // Here the instance is destroyed with its editor still shown and no gui.destroy call.
    auto loaded = std::make_unique<testutil::Loaded>();
    host::GuiExt gui(loaded->inst);
    const Window parent = display->createParent(1400, 693);
    ASSERT_TRUE(gui.create());
    ASSERT_TRUE(gui.setParent(parent));
    ASSERT_TRUE(gui.show());
    loaded->inst.tickTimers();
    ASSERT_EQ(childrenOf(*display, parent).size(), 1u);
    // Resetting `loaded` destroys the instance, which must take the editor's child window with it.
    loaded.reset();
    display->sync();
    EXPECT_TRUE(childrenOf(*display, parent).empty());
}

TEST_F(EditorTest, EverySurfaceOfTheEditorIsReleased) {
    // The count of live surfaces before the editor exists is the baseline that each teardown has
    // to return to.
    const size_t before = xtest::liveSurfaces();
    {
        auto loaded = std::make_unique<testutil::Loaded>();
        host::GuiExt gui(loaded->inst);
        ASSERT_TRUE(gui.create());
        ASSERT_TRUE(gui.setParent(display->createParent(1400, 693)));
        ASSERT_TRUE(gui.show());
        EXPECT_GE(xtest::liveSurfaces(), before + 3) << "window, panel picture and its scaled copy are counted";
        // A new size and a new parent each replace surfaces, so the old ones must be released
        // along the way, not only at the end.
        ASSERT_TRUE(gui.setSize(1000, 495));  // a new scaled copy
        ASSERT_TRUE(gui.setParent(display->createParent(1000, 495, 0, 700)));  // a new window
        ASSERT_TRUE(gui.show());
        loaded->inst.tickTimers();
        gui.destroy();
        EXPECT_EQ(xtest::liveSurfaces(), before) << "after the editor's destroy";

        // Left open, the instance's destroy releases them.
        ASSERT_TRUE(gui.create());
        ASSERT_TRUE(gui.setParent(display->createParent(1000, 495, 0, 700)));
        ASSERT_TRUE(gui.show());
    }
    EXPECT_EQ(xtest::liveSurfaces(), before) << "after the instance's destroy";
}
