#include "presets.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kNameTag[] = "# name:";
constexpr char kDescriptionTag[] = "# description:";
constexpr char kFolderFromClapDir[] = "/../../share/talvor-iii/presets";

std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The text after `tag` when the line starts with it.
bool tagged(const std::string& line, const char* tag, std::string* value) {
    const std::string t(tag);
    if (line.compare(0, t.size(), t) != 0) return false;
    *value = trimmed(line.substr(t.size()));
    return true;
}

// Only a regular file is opened: a FIFO would block the host's thread, a
// device might never end. Checked before opening and again on the open file
// (the name may point elsewhere by then); opened without blocking. -1 with
// the reason otherwise.
int openRegularFile(const std::string& path, std::string* error, int* osError) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *osError = errno;
        if (error) *error = "cannot open " + path;
        return -1;
    }
    const int fd = S_ISREG(st.st_mode) ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    if (fd >= 0) close(fd);
    if (error) *error = path + " is not a regular file";
    return -1;
}

// Up to one byte past the size limit; false (with errno) on a read error.
bool readBounded(int fd, std::string* text, int* osError) {
    char chunk[4096];
    while (text->size() <= kStateMaxBytes) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n == 0) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return *osError = errno, false;
        text->append(chunk, static_cast<size_t>(n));
    }
    return true;
}

bool readRegularFile(const std::string& path, std::string* text, std::string* error, int* osError) {
    *osError = 0;
    const int fd = openRegularFile(path, error, osError);
    if (fd < 0) return false;
    const bool read = readBounded(fd, text, osError);
    close(fd);
    if (read && text->size() <= kStateMaxBytes) return true;
    if (error) *error = read ? path + " is too large for a preset" : "cannot read " + path;
    return false;
}

bool isPresetFile(const std::string& name) {
    const std::string ext = std::string(".") + kPresetExtension;
    return name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

std::string keyOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (isPresetFile(base)) base.erase(base.size() - std::strlen(kPresetExtension) - 1);
    return base;
}

// Whether the folder yields a preset a host would list (its own files; the
// installation keeps them flat).
bool holdsAPreset(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return false;
    bool found = false;
    while (const dirent* e = readdir(d)) {
        Preset p;
        int osError = 0;
        if (isPresetFile(e->d_name) && readPresetFile(folder + "/" + e->d_name, &p, nullptr, &osError)) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool parsePreset(const std::string& key, const std::string& text, Preset* out, std::string* error) {
    Preset p;
    p.key = key;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (!tagged(line, kNameTag, &p.name)) tagged(line, kDescriptionTag, &p.description);
        start = end + 1;
    }
    if (p.name.empty()) {
        if (error) *error = "preset '" + key + "' has no '# name:' line";
        return false;
    }
    if (!decodeState(text, &p.values)) {
        if (error) *error = "preset '" + key + "' sets no parameter";
        return false;
    }
    *out = std::move(p);
    return true;
}

bool readPresetFile(const std::string& path, Preset* out, std::string* error, int* osError) {
    std::string text;
    return readRegularFile(path, &text, error, osError) && parsePreset(keyOfPath(path), text, out, error);
}

bool bundledPreset(const std::string& key, Preset* out) {
    for (const BundledPreset& b : bundledPresets())
        if (key == b.key) return parsePreset(b.key, b.text, out, nullptr);
    return false;
}

std::string installedPresetFolder(const std::string& modulePath) {
    const size_t slash = modulePath.rfind('/');
    if (slash == std::string::npos) return "";
    const std::string folder = modulePath.substr(0, slash) + kFolderFromClapDir;
    char resolved[4096];
    if (!isFolder(folder) || !realpath(folder.c_str(), resolved) || !holdsAPreset(resolved)) return "";
    return resolved;
}

std::string thisModulePath() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<const void*>(&thisModulePath), &info) || !info.dli_fname) return "";
    return info.dli_fname;
}

bool presetKeepsParam(int id) { return id == kInstrumentLevel || id == kInputReference; }
