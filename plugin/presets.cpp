/*
 * Turns preset texts into Preset values and locates the installed ones. Files are read through
 * readSmallFile under a size cap, and their key comes from the file name. Compiled-in texts are
 * looked up by key in bundledPresets. parsePreset scans every line for the name and description
 * tags, then hands the whole text to decodeState. installedPresetFolder accepts the folder near
 * the module only when it exists, resolves and holds a preset that parses.
 */
#include "presets.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "small_file.h"

namespace {

constexpr char kNameTag[] = "# name:";
constexpr char kDescriptionTag[] = "# description:";
constexpr char kFolderFromClapDir[] = "/../../share/talvor-iii/presets";

// Strips spaces, tabs and carriage returns at both ends, so CRLF files parse; an all-blank string
// gives "". For example, "  Deep \r" becomes "Deep".
std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The text after `tag` when the line starts with it.
bool tagged(const std::string& line, const char* tag, std::string* value) {
    const std::string t(tag);
    // The tag must start at the first column of the line.
    if (line.compare(0, t.size(), t) != 0) return false;
    *value = trimmed(line.substr(t.size()));
    return true;
}

// False with the reason for the host when the file cannot be a preset.
bool readPresetText(const std::string& path, std::string* text, std::string* error, int* osError) {
    // Caps the read at kStateMaxBytes. Each result other than Read maps to one message, and the
    // last branch covers the too-large case.
    const SmallFile r = readSmallFile(path, kStateMaxBytes, text, osError);
    if (r == SmallFile::Read) return true;
    if (error)
        *error = r == SmallFile::Missing      ? "cannot open " + path
                 : r == SmallFile::NotRegular ? path + " is not a regular file"
                 : r == SmallFile::ReadError  ? "cannot read " + path
                                              : path + " is too large for a preset";
    return false;
}

bool isPresetFile(const std::string& name) {
    const std::string ext = std::string(".") + kPresetExtension;
    // Requires at least one character before the dot, so a name that is only the extension is not
    // a preset.
    return name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

std::string keyOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Drops the extension and its dot: "amp.talpreset" becomes "amp". Other names keep their full
    // base.
    if (isPresetFile(base)) base.erase(base.size() - std::strlen(kPresetExtension) - 1);
    return base;
}

// Whether the folder yields a preset a host would list (its own files; the
// installation keeps them flat).
bool holdsAPreset(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return false;
    bool found = false;
    // Stops at the first entry that reads and parses. Subfolders fail readPresetFile as not
    // regular, so they are never entered.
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
        // A line is taken as a name or a description, never both. A later tagged line overwrites
        // an earlier one.
        if (!tagged(line, kNameTag, &p.name)) tagged(line, kDescriptionTag, &p.description);
        // end + 1 passes text.size() after a final line without a newline, which ends the loop.
        start = end + 1;
    }
    if (p.name.empty()) {
        if (error) *error = "preset '" + key + "' has no '# name:' line";
        return false;
    }
    // decodeState receives the full text, tag lines included.
    if (!decodeState(text, &p.values)) {
        if (error) *error = "preset '" + key + "' sets no parameter";
        return false;
    }
    *out = std::move(p);
    return true;
}

bool readPresetFile(const std::string& path, Preset* out, std::string* error, int* osError) {
    std::string text;
    return readPresetText(path, &text, error, osError) && parsePreset(keyOfPath(path), text, out, error);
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
    // The resolved path drops the "..": /opt/lib/clap/x.clap gives
    // /opt/lib/clap/../../share/talvor-iii/presets, which resolves to
    // /opt/share/talvor-iii/presets.
    if (!isFolder(folder) || !realpath(folder.c_str(), resolved) || !holdsAPreset(resolved)) return "";
    return resolved;
}

std::string thisModulePath() {
    Dl_info info;
    // dladdr on this function's own address names the shared object that contains it, rather than
    // the host executable.
    if (!dladdr(reinterpret_cast<const void*>(&thisModulePath), &info) || !info.dli_fname) return "";
    return info.dli_fname;
}

bool presetKeepsParam(int id) { return id == kInstrumentLevel || id == kInputReference; }
