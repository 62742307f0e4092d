/*
 * Maps X key symbols to key commands and steps through the factory presets they choose.
 * commandForKey turns one key and the Ctrl state into a KeyCommand, presetAfter turns that command
 * and the current position into the next preset position, and keyHelp describes the same keys for
 * the help text.
 */
#include "controls.h"

#include <X11/keysym.h>

namespace app {

namespace {
// The largest size_t, used as "no preset": the npos of the header.
constexpr size_t kNone = static_cast<size_t>(-1);
}

KeyCommand commandForKey(unsigned long keysym, bool control) {
    if (control) {
        if (keysym == XK_s || keysym == XK_S) return {KeyAction::SaveSound};
        if (keysym == XK_q || keysym == XK_Q) return {KeyAction::Quit};
        return {};
    }
    switch (keysym) {
        case XK_Page_Up: case XK_KP_Page_Up: case XK_Left: return {KeyAction::PreviousPreset};
        case XK_Page_Down: case XK_KP_Page_Down: case XK_Right: return {KeyAction::NextPreset};
        // The 0 key sits after 9, so it picks the tenth preset, position 9.
        case XK_0: case XK_KP_0: return {KeyAction::PickPreset, 9};
        default: break;
    }
    // XK_1 to XK_9 are consecutive, so XK_5 gives position 4.
    if (keysym >= XK_1 && keysym <= XK_9) return {KeyAction::PickPreset, keysym - XK_1};
    if (keysym >= XK_KP_1 && keysym <= XK_KP_9) return {KeyAction::PickPreset, keysym - XK_KP_1};
    return {};
}

size_t presetAfter(const KeyCommand& command, size_t current, size_t count) {
    if (count == 0) return kNone;
    const bool chosen = current < count;
    switch (command.action) {
        // Wraps around: with 10 presets, next from 9 gives 0. With none chosen yet, next starts at
        // 0 and previous at count - 1.
        case KeyAction::NextPreset: return chosen ? (current + 1) % count : 0;
        case KeyAction::PreviousPreset: return chosen ? (current + count - 1) % count : count - 1;
        // A number key beyond the list, such as 0 with only 5 presets, chooses nothing.
        case KeyAction::PickPreset: return command.preset < count ? command.preset : kNone;
        default: return kNone;
    }
}

std::string keyHelp() {
    return "  Page Down / Right     next factory preset\n"
           "  Page Up / Left        previous factory preset\n"
           "  1 ... 9, 0            factory preset 1 to 10 (in the order of talvor-render --list)\n"
           "  Ctrl+S                save the current sound as a new file in the config folder\n"
           "  Ctrl+Q                quit (as does closing the window)\n";
}

}  // namespace app
