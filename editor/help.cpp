// The help line: what the control under the pointer (or being dragged) does,
// with its value in the units a player thinks in.
#include <cstdio>

#include "gui.h"
#include "impulse_folders.h"
#include "tables.h"
#include "texts.h"

namespace talgui {

namespace {

// "NAME  value  (what it does)", the parentheses only when there is something to say.
void describe(const char* name, int param, const double* values, char* buf, size_t size) {
    // paramHelp supplies the explanation; when it is empty the shorter format is chosen so no
    // empty "()" is printed. values is the whole parameter array, and values[param] is the one
    // shown.
    const std::string help = paramHelp(param, values);
    std::snprintf(buf, size, help.empty() ? "%s  %s" : "%s  %s  (%s)", name, paramText(param, values[param]).c_str(),
                  help.c_str());
}

// A reference value above 0.5 counts as fixed. In automatic mode, a peak below -900 dB is read as
// nothing measured yet. Each click hint matches buttonPress: a fixed reference is set back to
// automatic, and an automatic one restarts its peak.
void referenceHelp(double referenceParam, double peakDb, char* buf, size_t size) {
    if (referenceParam > 0.5)
        std::snprintf(buf, size, "INPUT REFERENCE  fixed: full scale is the INPUT level, as in older sessions "
                                 "(click: automatic)");
    else if (peakDb < -900)
        std::snprintf(buf, size, "INPUT REFERENCE  automatic: your loudest note becomes the INPUT level "
                                 "(nothing heard yet)");
    else
        std::snprintf(buf, size, "INPUT REFERENCE  automatic: your peak so far (%.1f dBFS) is the INPUT level "
                                 "(click: start again)", peakDb);
}

// Gives "" for an unset callback, so callers need not test it first.
std::string call(const std::function<std::string()>& f) { return f ? f() : ""; }

// The folders the previous and next buttons step through, or where to put responses.
std::string foldersText(const std::vector<std::string>& folders) {
    // Joins the folders with " and ", shown with home as "~". For example, HOME=/home/p and the
    // folders /home/p/.local/share/talvor-iii/impulses and /usr/share/talvor-iii/impulses give
    // "through the responses in ~/.local/share/talvor-iii/impulses and
    // /usr/share/talvor-iii/impulses".
    std::string list;
    for (const std::string& f : folders) list += (list.empty() ? "" : " and ") + homeAbbreviated(f);
    if (!list.empty()) return "through the responses in " + list;
    // With no folders, it names userImpulseFolder(), which may not exist yet.
    return "(none yet: put .wav, .flac, .aiff or .caf files in " + homeAbbreviated(userImpulseFolder()) + ")";
}

// The three buttons are described from the chooser's state. Any other control in the impulse range
// falls through to a description of the loaded response.
std::string impulseHelp(const Gui& g, int control) {
    switch (control) {
        case kImpulseOpen:
            // openChooser closes a busy chooser, so the hint offers closing.
            if (g.chooser.busy()) return "OPEN  the file chooser is open (click: close it)";
            // The Folders way is only recorded after the portal and every dialog program have
            // failed, so the hint says no chooser exists here.
            return g.chooser.way() == ImpulseChooser::Way::Folders
                       ? "OPEN  no file chooser here: steps " + foldersText(g.chooser.folders)
                       : "OPEN  a response file (WAV, FLAC, AIFF, CAF) in the desktop's file chooser";
        case kImpulsePrev: return "PREVIOUS RESPONSE  steps back " + foldersText(g.chooser.folders);
        case kImpulseNext: return "NEXT RESPONSE  steps " + foldersText(g.chooser.folders);
        default: break;
    }
    // Order of preference: the playing file's path, else a description without a path (shown as
    // restored from the session), else none.
    const std::string path = call(g.impulsePath);
    const std::string from = !path.empty()                         ? homeAbbreviated(path)
                             : !call(g.impulseDescription).empty() ? "from the saved session"
                                                                   : "none loaded";
    // The cabinet setting a loaded response plays with; takePick switches the cabinet to it.
    return "IMPULSE RESPONSE  " + from + "  (plays with the cabinet " + PD[kCabinet].names[tal::kCabinetExternal] + ")";
}

}  // namespace

void Gui::knobText(int control, char* buf, size_t size) const {
    // Nothing can be written into a zero-size buffer, not even the terminator.
    if (size == 0) return;
    // Cleared first, so an out-of-range control leaves "".
    buf[0] = '\0';
    if (control < 0 || control >= kPanelKnobs) return;
    const int param = KPARAM[control];
    // A negative KPARAM entry marks a panel knob with no simulated parameter.
    if (param < 0) {
        std::snprintf(buf, size, "%s  (not simulated: only for external amps)", KNAME[control]);
        return;
    }
    // describe takes every parameter's value, so all are read, not just this knob's.
    double values[kParamCount];
    for (int id = 0; id < kParamCount; ++id) values[id] = getValue(id);
    describe(KNAME[control], param, values, buf, size);
}

std::string Gui::helpLine() const {
    // A dragged knob wins over hover, so the line stays on it while the pointer wanders off during
    // the drag.
    const int control = dragKnob >= 0 ? dragKnob : hover;
    double values[kParamCount];
    for (int id = 0; id < kParamCount; ++id) values[id] = getValue(id);
    // Lines longer than 199 characters are cut short by snprintf.
    char buf[200] = "";
    if (control >= 0 && control < kPanelKnobs) {
        knobText(control, buf, sizeof buf);
    } else if (control == kLed0 || control == kLed1) {
        // kLed0 is EQ 1 and kLed1 is EQ 2; LED_PARAM is indexed from 0, hence eq - 1.
        const int eq = control == kLed0 ? 1 : 2;
        std::snprintf(buf, sizeof buf, "PARAMETRIC EQ %d: %s (click to switch, like the foot switch)", eq,
                      values[LED_PARAM[eq - 1]] > 0.5 ? "ON" : "off");
    } else if (control >= kInputKnob && control < kInputKnob + kLowerKnobs) {
        describe(LOWER_KNOBS[control - kInputKnob].title, knobParam(control), values, buf, sizeof buf);
    } else if (control >= kCabinetPrev && control <= kCabinetNext) {
        describe("CABINET", kCabinet, values, buf, sizeof buf);
    } else if (control >= kImpulseOpen && control <= kImpulseName) {
        // Returned directly: the impulse text is a std::string, not bounded by buf.
        return impulseHelp(*this, control);
    } else if (control == kInputReferenceLine) {
        referenceHelp(values[kInputReference], peakDb, buf, sizeof buf);
    } else if (control >= kSwitch0 && control < kSwitch0 + kSwitches) {
        const SwitchSpot& sw = SWITCHES[control - kSwitch0];
        // enumIndex turns the stored value into the index of its label.
        std::snprintf(buf, sizeof buf, "%s  %s  (%s)", sw.title, PD[sw.param].labels[enumIndex(sw.param, values[sw.param])],
                      PD[sw.param].hint);
    } else if (control == kPower) {
        std::snprintf(buf, sizeof buf, "POWER  (printed: the amp is on while the host runs it; bypass it in the host)");
    }
    // With no control under the pointer (hover -1), no branch writes, and "" is returned.
    return buf;
}

}  // namespace talgui
