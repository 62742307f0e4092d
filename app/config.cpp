/*
 * Handles the standalone program's files. It picks the config folder from the environment and
 * creates it, names the files in it, writes them through a temporary file and a rename, and moves
 * unreadable ones aside. It also finds the plug-in in the usual CLAP folders. The functions share
 * no state; callers get paths and open the files themselves.
 */
#include "config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace app {

std::string configDir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored and HOME is used instead.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/talvor-iii";
    const char* home = std::getenv("HOME");
    if (home && home[0]) return std::string(home) + "/.config/talvor-iii";
    return "";
}

bool makeDirs(const std::string& dir) {
    if (dir.empty()) return false;
    // The search starts at index 1 so a leading slash gives no empty prefix; "/a/b" creates "/a",
    // then the whole "/a/b" when find returns npos.
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) break;
    }
    struct stat st {};
    // EEXIST is also returned for a plain file, so stat checks that the result really is a
    // directory.
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string lastSoundPath(const std::string& dir) { return dir + "/last-sound.talpreset"; }
std::string windowSizePath(const std::string& dir) { return dir + "/window-size"; }

std::string savedSoundPath(const std::string& dir, std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char name[64];
    std::strftime(name, sizeof name, "sound-%Y%m%d-%H%M%S.talpreset", &local);
    return dir + "/" + name;
}

std::string keepAside(const std::string& path) {
    const std::string aside = path + ".unreadable";
    return std::rename(path.c_str(), aside.c_str()) == 0 ? aside : "";
}

bool writeFileAtomically(const std::string& path, const std::string& data) {
    const std::string partial = path + ".partial";
    {
        std::ofstream f(partial, std::ios::binary | std::ios::trunc);
        // The stream closes at the end of this block before the rename; a failed open, write or
        // flush removes the partial file.
        if (!f || !(f << data) || !f.flush()) {
            std::remove(partial.c_str());
            return false;
        }
    }
    // The partial file sits beside the target, so rename replaces the target in one step.
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

std::string findPlugin(const std::string& withProgram) {
    std::vector<std::string> candidates = {withProgram};
    const char* clapPath = std::getenv("CLAP_PATH");
    std::istringstream folders(clapPath ? clapPath : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty()) candidates.push_back(folder + "/talvor-iii.clap");
    const char* home = std::getenv("HOME");
    if (home && home[0]) candidates.push_back(std::string(home) + "/.clap/talvor-iii.clap");
    candidates.push_back("/usr/lib/clap/talvor-iii.clap");
    for (const std::string& c : candidates)
        if (access(c.c_str(), R_OK) == 0) return c;
    return withProgram;
}

uint32_t parseWindowWidth(const std::string& text) {
    std::istringstream in(text);
    long width = 0;
    // Only the first number is read, e.g. "1280 720" gives 1280; values of 0 or less, or above
    // 100000, give 0.
    if (!(in >> width) || width <= 0 || width > 100000) return 0;
    return static_cast<uint32_t>(width);
}

std::string formatWindowSize(uint32_t width, uint32_t height) {
    return std::to_string(width) + " " + std::to_string(height) + "\n";
}

}  // namespace app
