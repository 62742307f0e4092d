// The folders where a player keeps cabinet impulse responses, and stepping
// through the responses in them: the editor's file chooser when the desktop
// offers none.
#pragma once
#include <string>
#include <vector>

namespace talgui {

// The player's folder ($XDG_DATA_HOME, else ~/.local/share, then
// talvor-iii/impulses), the system's (/usr/share/talvor-iii/impulses) and
// `installed` (the installation's own share folder; may be empty): those that
// exist, each once.
std::vector<std::string> impulseFolders(const std::string& installed);
// The player's folder whether it exists or not ("" without a home).
std::string userImpulseFolder();
// Whether a file name ends in .wav, .flac, .aiff, .aif or .caf (any case).
bool isResponseName(const std::string& name);
// The responses in the folders (not their subfolders): full paths, folder
// by folder, each folder's by name without regard to case.
std::vector<std::string> listResponses(const std::vector<std::string>& folders);
// The response `step` places after `current` in the list, wrapping around;
// from outside the list a step forward gives the first, backward the last;
// "" for an empty list.
std::string steppedResponse(const std::vector<std::string>& list, const std::string& current, int step);
// A path with the home folder as "~".
std::string homeAbbreviated(const std::string& path);

}  // namespace talgui
