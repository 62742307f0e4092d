// What the keys of the standalone window do, and the factory-preset
// stepping they drive; no X calls here, so it is tested alone.
#pragma once
#include <cstddef>
#include <string>

namespace app {

enum class KeyAction { Nothing, PreviousPreset, NextPreset, PickPreset, SaveSound, Quit };

struct KeyCommand {
    KeyAction action = KeyAction::Nothing;
    size_t preset = 0;  // PickPreset: the preset's position, from 0
};

// The command of a key: `keysym` as X names it, `control` whether Ctrl is held.
KeyCommand commandForKey(unsigned long keysym, bool control);

// The preset a command moves to from `current` (npos: none chosen yet)
// among `count`; npos when the command chooses none.
size_t presetAfter(const KeyCommand& command, size_t current, size_t count);

// The keys as --help lists them.
std::string keyHelp();

}  // namespace app
