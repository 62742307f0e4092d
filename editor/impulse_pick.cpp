// The editor's side of an impulse-response pick: the chooser asked with the
// host's window and the folders, a picked file handed to the instance, and
// the cabinet switched to it once it loads.
#include <cstdlib>

#include "gui.h"
#include "params.h"

namespace talgui {

namespace {

constexpr char kChooserTitle[] = "Impulse response";

std::string playingPath(const Gui& g) { return g.impulsePath ? g.impulsePath() : ""; }

}  // namespace

void Gui::openChooser() {
    // A second click closes an open chooser: a way out of one that got lost
    // behind the host's window or never showed.
    if (chooser.busy()) {
        chooser.close();
        return;
    }
    PickRequest request;
    request.title = kChooserTitle;
    request.parent = topLevelWindow();
    const std::string playing = playingPath(*this);
    // Start where the playing response is, else in the first impulses folder, else at home.
    const char* home = std::getenv("HOME");
    if (!playing.empty()) request.folder = playing.substr(0, playing.rfind('/'));
    else if (!chooser.folders.empty()) request.folder = chooser.folders.front();
    else if (home) request.folder = home;
    chooser.open(request, playing);
}

void Gui::stepImpulse(int dir) {
    const std::string path = chooser.step(dir, playingPath(*this));
    if (!path.empty()) takePick(path);
}

void Gui::takePick(const std::string& path) {
    std::string message;
    if (!loadImpulse || !loadImpulse(path, message)) return;  // the instance keeps the refusal to show
    if (enumIndex(kCabinet, getValue(kCabinet)) != tal::kCabinetExternal) setValue(kCabinet, tal::kCabinetExternal);
    cabinetKey.clear();  // the same name may be a new file
}

}  // namespace talgui
