/*
 * Locates impulse-response folders and lists the response files in them. impulseFolders resolves
 * the player's, the system's and the installed folder to canonical paths, dropping missing ones
 * and duplicates; that order is also the list's order. listResponses reads each folder's top level
 * and sorts names ignoring case. steppedResponse moves through that list with wraparound; since
 * entries are built on canonical folders, the current path must be canonical to be found.
 */
#include "impulse_folders.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace talgui {

namespace {

constexpr char kSubfolder[] = "/talvor-iii/impulses";
constexpr char kSystemFolder[] = "/usr/share/talvor-iii/impulses";
const char* const kExtensions[] = {".wav", ".flac", ".aiff", ".aif", ".caf"};

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable reads as "".
    return v ? v : "";
}

// The folder's canonical path when it is one, else "".
std::string canonicalFolder(const std::string& path) {
    struct stat st;
    char resolved[PATH_MAX];
    // The path must exist, be a directory and resolve; any failure gives "".
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !realpath(path.c_str(), resolved))
        return "";
    return resolved;
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool lessIgnoringCase(const std::string& a, const std::string& b) {
    const int c = strcasecmp(a.c_str(), b.c_str());
    // Names equal apart from case fall back to byte order, so "A.wav" sorts before "a.wav" every
    // time.
    return c != 0 ? c < 0 : a < b;
}

}  // namespace

std::string userImpulseFolder() {
    const std::string data = environment("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG base-directory rules require.
    if (!data.empty() && data[0] == '/') return data + kSubfolder;
    const std::string home = environment("HOME");
    return home.empty() ? "" : home + "/.local/share" + kSubfolder;
}

std::vector<std::string> impulseFolders(const std::string& installed) {
    std::vector<std::string> folders;
    for (const std::string& candidate : {userImpulseFolder(), std::string(kSystemFolder), installed}) {
        const std::string folder = canonicalFolder(candidate);
        if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    return folders;
}

bool isResponseName(const std::string& name) {
    for (const char* ext : kExtensions) {
        const size_t n = std::char_traits<char>::length(ext);
        // name.size() > n means a name made only of the extension, such as ".wav", does not count.
        if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, ext) == 0) return true;
    }
    return false;
}

std::vector<std::string> listResponses(const std::vector<std::string>& folders) {
    std::vector<std::string> all;
    for (const std::string& folder : folders) {
        DIR* d = opendir(folder.c_str());
        if (!d) continue;
        std::vector<std::string> names;
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.' && isResponseName(e->d_name) && isRegularFile(folder + "/" + e->d_name))
                names.push_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end(), lessIgnoringCase);
        for (const std::string& name : names) all.push_back(folder + "/" + name);
    }
    return all;
}

std::string steppedResponse(const std::vector<std::string>& list, const std::string& current, int step) {
    if (list.empty()) return "";
    const long n = static_cast<long>(list.size());
    const auto at = std::find(list.begin(), list.end(), current);
    // A current path outside the list (including "") starts at either end.
    if (at == list.end()) return step >= 0 ? list.front() : list.back();
    // C++ % can be negative, hence the + n. Example: n = 5, index 0, step -1: (-1 % 5 + 5) % 5 =
    // 4, the last entry.
    const long k = ((at - list.begin() + step) % n + n) % n;
    return list[static_cast<size_t>(k)];
}

std::string homeAbbreviated(const std::string& path) {
    const std::string home = environment("HOME");
    // home.size() > 1 excludes HOME="/". The boundary test keeps /home/pat from matching
    // HOME=/home/pa.
    if (home.size() > 1 && path.compare(0, home.size(), home) == 0 &&
        (path.size() == home.size() || path[home.size()] == '/'))
        return "~" + path.substr(home.size());
    return path;
}

}  // namespace talgui
