/*
 * Finds the plug-in file from the running executable's directory, read through /proc/self/exe, and
 * prefers a copy beside it.
 */
#include "plugin_path.h"

#include <unistd.h>

namespace host {

namespace {

std::string besideThisProgram(const char* file) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // If the link cannot be read, the bare name is returned, relative to the working directory.
    if (n <= 0) return file;
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + file;
}

}  // namespace

std::string defaultPluginPath() {
    const std::string beside = besideThisProgram("talvor-iii.clap");
    return access(beside.c_str(), R_OK) == 0 ? beside : besideThisProgram("../lib/clap/talvor-iii.clap");
}

}  // namespace host
