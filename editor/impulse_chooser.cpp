/*
 * Runs a file pick without blocking, as a chain of fallbacks: an XDG portal request, then dialog
 * programs started as children in dialogCommands' order, then one step through the folder list.
 * open starts the chain; poll, called repeatedly, advances it and hands out a picked path exactly
 * once. endDialog judges a finished program by its exit code and output. portalFailed_ and
 * nextProgram_ are never reset here, so a portal or program that failed once is not tried again by
 * this object. note_ holds the player-facing line for the current stage.
 */
#include "impulse_chooser.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "impulse_folders.h"

namespace talgui {

namespace {

// Exit code 1 is treated as the player cancelling rather than the program failing.
constexpr int kCancelledCode = 1;  // zenity's and kdialog's "closed without a file"
// Each extension is listed in both cases, so the filter matches either spelling.
constexpr char kPatterns[] = "*.wav *.WAV *.flac *.FLAC *.aiff *.AIFF *.aif *.AIF *.caf *.CAF";

// A substring test, since the variable may name several desktops.
bool kdeDesktop() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop && std::string(desktop).find("KDE") != std::string::npos;
}

std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    // Falls back to the path as given when it is empty or cannot be resolved.
    return !path.empty() && realpath(path.c_str(), resolved) ? resolved : path;
}

// The path a dialog program printed: its one line without the newline.
std::string printedPath(std::string out) {
    if (!out.empty() && out.back() == '\n') out.pop_back();
    // Accepts only a single absolute path. Empty output, a relative path or several lines give "",
    // which endDialog reads as no file.
    return !out.empty() && out[0] == '/' && out.find('\n') == std::string::npos ? out : "";
}

// With no '/', rfind gives npos, and the whole string is returned.
std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

std::vector<std::vector<std::string>> dialogCommands(const PickRequest& r) {
    // "" when there is no folder; kdialog then starts at ".", and zenity gets no --filename.
    const std::string start = r.folder.empty() ? "" : r.folder + "/";
    std::vector<std::string> zenity = {"zenity", "--file-selection", "--title=" + r.title,
                                       std::string("--file-filter=Impulse responses | ") + kPatterns,
                                       "--file-filter=All files | *"};
    if (!start.empty()) zenity.push_back("--filename=" + start);
    std::vector<std::string> kdialog = {"kdialog", "--title", r.title};
    // The parent window id is passed in decimal to kdialog's --attach; 0 means no parent.
    if (r.parent) {
        char id[32];
        std::snprintf(id, sizeof id, "%lu", r.parent);
        kdialog.insert(kdialog.end(), {"--attach", id});
    }
    kdialog.insert(kdialog.end(), {"--getopenfilename", start.empty() ? "." : start,
                                   std::string("Impulse responses (") + kPatterns + ")"});
    // On KDE kdialog comes first, else zenity; a failed program moves the chain to the next.
    if (kdeDesktop()) return {kdialog, zenity};
    return {zenity, kdialog};
}

void ImpulseChooser::open(const PickRequest& request, const std::string& current) {
    // Ignored while busy. request_ and current_ are kept because poll may need them later, when
    // the portal drops out mid-pick.
    if (busy()) return;
    request_ = request;
    current_ = current;
    // Any answer but Pending from start marks the portal failed for good.
    if (!portalFailed_ && portal_.start(request_) == PickState::Pending) {
        way_ = Way::Portal;
        note_ = "choosing in the desktop's file chooser ...";
        return;
    }
    portalFailed_ = true;
    startDialog();
}

void ImpulseChooser::startDialog() {
    const std::vector<std::vector<std::string>> commands = dialogCommands(request_);
    // Resumes at nextProgram_, skipping programs that already failed; a false start means that
    // program could not be launched.
    for (; nextProgram_ < commands.size(); ++nextProgram_)
        if (dialog_.start(commands[nextProgram_])) {
            way_ = Way::Dialog;
            note_ = "choosing in " + commands[nextProgram_][0] + "'s window ...";
            return;
        }
    // Every program failed or none could start.
    fromFolders();
}

void ImpulseChooser::fromFolders() {
    way_ = Way::Folders;
    // The folder pick waits in picked_ for the next poll().
    picked_ = step(+1, current_);
    // For example, step's "3 of 7 in ~/impulses" becomes "no file chooser here: 3 of 7 in
    // ~/impulses".
    note_ = (picked_.empty() ? "no file chooser here, and " : "no file chooser here: ") + note_;
}

std::string ImpulseChooser::step(int direction, const std::string& current) {
    const std::vector<std::string> list = listResponses(folders);
    const std::string playing = canonical(current);
    // If the same response still plays as at the last step, that step's file was refused, so
    // stepping continues from it and skips past.
    const std::string from = !stepped_.empty() && playing == steppedFrom_ ? stepped_ : playing;
    const std::string path = steppedResponse(list, from, direction);
    stepped_ = path;
    steppedFrom_ = playing;
    if (path.empty()) {
        const std::string where = userImpulseFolder();
        note_ = "no responses in " + (where.empty() ? std::string("the impulses folder") : homeAbbreviated(where));
        return "";
    }
    size_t k = 0;
    while (list[k] != path) ++k;
    char position[40];
    // The position is counted from 1.
    std::snprintf(position, sizeof position, "%zu of %zu in ", k + 1, list.size());
    note_ = position + homeAbbreviated(folderOf(path));
    return path;
}

std::string ImpulseChooser::poll() {
    if (way_ == Way::Portal) {
        const PickState s = portal_.poll();
        if (s == PickState::Pending) return "";
        // Any final answer other than Unavailable ends the pick; Unavailable falls through to the
        // dialog programs within the same call.
        if (s != PickState::Unavailable) {
            way_ = Way::Idle;
            note_.clear();
            return s == PickState::Picked ? portal_.path() : "";
        }
        portalFailed_ = true;
        startDialog();
    }
    if (way_ == Way::Dialog && dialog_.poll()) endDialog();
    std::string path;
    // The swap hands picked_ out once and leaves it empty.
    path.swap(picked_);
    return path;
}

void ImpulseChooser::endDialog() {
    const int code = dialog_.exitCode();
    const std::string path = printedPath(dialog_.output());
    // Neither a file nor the player's "cancel": the program does not work
    // here (no display of its kind, an unknown option): the next one.
    if (path.empty() && code != kCancelledCode && code != -1) {
        ++nextProgram_;
        startDialog();
        return;
    }
    way_ = Way::Idle;
    note_.clear();
    picked_ = path;
}

void ImpulseChooser::close() {
    portal_.stop();
    dialog_.stop();
    // A folder pick not yet collected is dropped.
    picked_.clear();
    // way_ is kept when idle or Folders, so way() still reports the last way.
    if (busy()) {
        way_ = Way::Idle;
        note_.clear();
    }
}

}  // namespace talgui
