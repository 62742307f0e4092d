// Where the standalone program keeps what it remembers between runs: the
// last sound (the plug-in's state text) and the editor's width.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

namespace app {

// $XDG_CONFIG_HOME/talvor-iii, else ~/.config/talvor-iii ("" when neither
// variable is set).
std::string configDir();
// Creates `dir` and its missing parents; false when it cannot.
bool makeDirs(const std::string& dir);

std::string lastSoundPath(const std::string& dir);
std::string windowSizePath(const std::string& dir);
// A new file for Ctrl+S: sound-YYYYMMDD-HHMMSS.talpreset (local time).
std::string savedSoundPath(const std::string& dir, std::time_t when);

// Renames a file the program cannot use to PATH.unreadable (replacing an
// older one), so that the player keeps it; the new path, "" when it cannot.
std::string keepAside(const std::string& path);
// Written beside the target and renamed, so a crash leaves the old file.
bool writeFileAtomically(const std::string& path, const std::string& data);

// The plug-in the program plays: `withProgram` (the one installed beside
// it) when readable, else the first talvor-iii.clap where CLAP hosts look:
// each folder of $CLAP_PATH, ~/.clap, /usr/lib/clap. `withProgram` when
// none is there, so that the error names it.
std::string findPlugin(const std::string& withProgram);

// The remembered editor width from the window-size file's text
// ("WIDTH HEIGHT"); 0 when the text holds none.
uint32_t parseWindowWidth(const std::string& text);
std::string formatWindowSize(uint32_t width, uint32_t height);

}  // namespace app
