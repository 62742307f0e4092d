#include "presets.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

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

std::string keyOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string ext = std::string(".") + kPresetExtension;
    if (base.size() > ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0)
        base.erase(base.size() - ext.size());
    return base;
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
    *osError = 0;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *osError = errno;
        if (error) *error = "cannot open " + path;
        return false;
    }
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() <= kStateMaxBytes) text.append(chunk, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || text.size() > kStateMaxBytes) {
        if (error) *error = failed ? "cannot read " + path : path + " is too large for a preset";
        return false;
    }
    return parsePreset(keyOfPath(path), text, out, error);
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
    if (!isFolder(folder) || !realpath(folder.c_str(), resolved)) return "";
    return resolved;
}

std::string thisModulePath() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<const void*>(&thisModulePath), &info) || !info.dli_fname) return "";
    return info.dli_fname;
}

bool presetKeepsParam(int id) { return id == kInstrumentLevel || id == kInputReference; }
