// Where a program of this project finds the plug-in it loads.
#pragma once
#include <string>

namespace host {

// talvor-iii.clap beside the running program (the build tree), else the
// installed <prefix>/lib/clap/talvor-iii.clap beside <prefix>/bin.
std::string defaultPluginPath();

}  // namespace host
