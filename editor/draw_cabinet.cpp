// The cabinet section right of the plot (lower-area units): the cabinet's
// selector with a dot per choice, the MICROPHONE and DI BLEND knobs, and the
// impulse response: its buttons, name and details, and a line for the
// chooser's note or the last refusal.
#include <cmath>
#include <string>

#include "draw.h"
#include "paint.h"
#include "tables.h"
#include "texts.h"

namespace talgui {

namespace {

using namespace lower;
constexpr Rgb kButton{38, 41, 47};
constexpr Rgb kButtonBusy{74, 64, 36};
constexpr Rgb kArrowOff{70, 73, 80};
constexpr Rgb kDotSelected{255, 217, 138};
constexpr Rgb kDotOther{80, 83, 90};
constexpr Rgb kProblem{255, 150, 130};
constexpr double kLeft = 876, kRight = 1184;
constexpr double kTextWidth = kRight - kLeft;
constexpr double kTitleBaseline = 172;
constexpr double kRuleY = 340;
constexpr double kImpulseTitleBaseline = 367;
constexpr double kNameBaseline = 394, kDetailsBaseline = 411;
constexpr double kNoteBaselines[2] = {429, 445};
constexpr double kNoteSize = 12;
constexpr double kDotSpacing = 14;

void frame(cairo_t* cr, const Box& b, Rgb c, double lineWidth) {
    setColour(cr, c);
    cairo_set_line_width(cr, lineWidth);
    cairo_rectangle(cr, b.x + lineWidth / 2, b.y + lineWidth / 2, b.w - lineWidth, b.h - lineWidth);
    cairo_stroke(cr);
}

// A triangle pointing left (dir -1) or right (+1) in the middle of b.
void arrow(cairo_t* cr, const Box& b, int dir, Rgb c) {
    const double cx = b.x + b.w / 2, cy = b.y + b.h / 2, half = 5;
    setColour(cr, c);
    cairo_move_to(cr, cx + dir * half, cy);
    cairo_line_to(cr, cx - dir * half, cy - 1.6 * half);
    cairo_line_to(cr, cx - dir * half, cy + 1.6 * half);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void hoverFrame(cairo_t* cr, const Gui& g, int control, const Box& b) {
    if (g.hover == control) frame(cr, b, kKnobRing, 2);
}

void drawSelector(cairo_t* cr, const Gui& g, int choice) {
    const Box whole{CAB_PREV.x, CAB_PREV.y, CAB_NEXT.x + CAB_NEXT.w - CAB_PREV.x, CAB_PREV.h};
    fillRect(cr, whole.x, whole.y, whole.w, whole.h, kBarBack);
    frame(cr, whole, kBarFrame, 1);
    fillRect(cr, CAB_NAME.x, CAB_NAME.y, 1, CAB_NAME.h, kBarFrame);
    fillRect(cr, CAB_NEXT.x, CAB_NEXT.y, 1, CAB_NEXT.h, kBarFrame);
    const int last = PD[kCabinet].count - 1;
    arrow(cr, CAB_PREV, -1, choice > 0 ? kValue : kArrowOff);
    arrow(cr, CAB_NEXT, +1, choice < last ? kValue : kArrowOff);
    fittedText(cr, PD[kCabinet].names[choice], CAB_NAME.x + CAB_NAME.w / 2, CAB_NAME.y + 21, Align::Centre, 13,
               CAB_NAME.w - 12, choice == tal::kCabinetOff ? kLabel : kTitle, Weight::Bold);
    hoverFrame(cr, g, kCabinetPrev, CAB_PREV);
    hoverFrame(cr, g, kCabinetName, CAB_NAME);
    hoverFrame(cr, g, kCabinetNext, CAB_NEXT);
    const int count = last + 1;
    const double first = CAB_NAME.x + CAB_NAME.w / 2 - kDotSpacing * (count - 1) / 2;
    for (int k = 0; k < count; ++k) disc(cr, first + kDotSpacing * k, kCabinetDotsY, 3, k == choice ? kDotSelected : kDotOther);
}

void button(cairo_t* cr, const Gui& g, int control, const Box& b, bool busy) {
    fillRect(cr, b.x, b.y, b.w, b.h, busy ? kButtonBusy : kButton);
    frame(cr, b, kBarFrame, 1);
    hoverFrame(cr, g, control, b);
}

// A note on one line, or on two split at a space when it is too wide; the
// second line shrinks should the rest still not fit.
void noteLines(cairo_t* cr, const std::string& note, Rgb c) {
    size_t split = std::string::npos;
    if (advance(cr, note.c_str(), kNoteSize) > kTextWidth)
        for (size_t at = note.find(' '); at != std::string::npos; at = note.find(' ', at + 1)) {
            if (advance(cr, note.substr(0, at).c_str(), kNoteSize) > kTextWidth) break;
            split = at;
        }
    if (split == std::string::npos) {
        fittedText(cr, note.c_str(), kLeft, kNoteBaselines[0], Align::Left, kNoteSize, kTextWidth, c);
        return;
    }
    text(cr, note.substr(0, split).c_str(), kLeft, kNoteBaselines[0], Align::Left, kNoteSize, c);
    fittedText(cr, note.substr(split + 1).c_str(), kLeft, kNoteBaselines[1], Align::Left, kNoteSize, kTextWidth, c);
}

void drawImpulse(cairo_t* cr, const Gui& g, bool chosen) {
    const Rgb title = chosen ? kTitle : kLabel;
    text(cr, "IMPULSE RESPONSE", kLeft, kImpulseTitleBaseline, Align::Left, 12, title, Weight::Bold);
    button(cr, g, kImpulseOpen, IR_OPEN, g.chooser.busy());
    fittedText(cr, "OPEN FILE", IR_OPEN.x + IR_OPEN.w / 2, IR_OPEN.y + 16.5, Align::Centre, 11.5, IR_OPEN.w - 10,
               kValue, Weight::Bold);
    button(cr, g, kImpulsePrev, IR_PREV, false);
    arrow(cr, IR_PREV, -1, kValue);
    button(cr, g, kImpulseNext, IR_NEXT, false);
    arrow(cr, IR_NEXT, +1, kValue);

    const std::string description = g.impulseDescription ? g.impulseDescription() : "";
    if (description.empty()) {
        text(cr, "no response loaded", kLeft, kNameBaseline, Align::Left, 13, kLabel);
        fittedText(cr, "WAV, FLAC, AIFF or CAF, up to 10 s", kLeft, kDetailsBaseline, Align::Left, 12, kTextWidth,
                   kLabel);
    } else {
        const ImpulseLines lines = impulseLines(description);
        fittedText(cr, lines.name.c_str(), kLeft, kNameBaseline, Align::Left, 13, kTextWidth, chosen ? kValue : kLabel,
                   Weight::Bold);
        fittedText(cr, lines.details.c_str(), kLeft, kDetailsBaseline, Align::Left, 12, kTextWidth, kLabel);
    }
    if (g.hover == kImpulseName) frame(cr, IR_TEXT, kKnobRing, 2);
    // The chooser's state while it is open; else a refusal (the previous
    // response plays on) before the note of the last step.
    const std::string problem = g.impulseProblem ? g.impulseProblem() : "";
    if (!g.chooser.busy() && !problem.empty()) noteLines(cr, problem, kProblem);
    else if (!g.chooser.note().empty()) noteLines(cr, g.chooser.note(), kLabel);
}

}  // namespace

void drawCabinet(cairo_t* cr, const Gui& g, const FrameValues& f) {
    const Box& s = CAB_SECTION;
    fillRect(cr, s.x, s.y, s.w, s.h, kStrip);
    fillRect(cr, s.x, s.y, 1, s.h, kStripEdge);
    text(cr, "CABINET", kLeft, kTitleBaseline, Align::Left, 13, kTitle, Weight::Bold);
    const int choice = enumIndex(kCabinet, f.v[kCabinet]);
    drawSelector(cr, g, choice);
    // The microphone is the built-in cabinets' own; the DI blends with any.
    const bool builtIn = choice != tal::kCabinetOff && choice != tal::kCabinetExternal;
    drawLowerKnob(cr, g, kMicKnob - kInputKnob, f, !builtIn);
    drawLowerKnob(cr, g, kBlendKnob - kInputKnob, f);
    fillRect(cr, kLeft, kRuleY, kTextWidth, 1, kStripEdge);
    drawImpulse(cr, g, choice == tal::kCabinetExternal);
}

}  // namespace talgui
