// The editor's static tables, shared with tools/panel-art so that the printed
// panel and the live overlay share one geometry. Panel coordinates are design
// units, which are the pixels of the 2000 x 240 panel picture. The
// parameters themselves are the plug-in's table (params/).
#pragma once
#include "params.h"

namespace talgui {

struct KnobSpot {
    double x, y, radius;
};
struct LedSpot {
    double x, y;
};

constexpr int kPanelKnobs = 15;
constexpr int kLeds = 2;

inline constexpr KnobSpot TALKNOB[kPanelKnobs] = {
    {214, 140, 27},  {306, 140, 27},  {404, 140, 27},  {500, 140, 27},  {606, 140, 27},
    {696, 140, 27},  {794, 140, 27},  {886, 140, 27},  {990, 140, 27},  {1082, 140, 27},
    {1176, 140, 27}, {1272, 140, 27}, {1370, 140, 27}, {1468, 140, 27}, {1566, 140, 27},
};

inline constexpr const char* KNAME[kPanelKnobs] = {
    "VOLUME",           "TREBLE",           "MIDDLE",         "BASS",
    "EQ 1 LEVEL",       "EQ 1 Q",           "EQ 1 FREQUENCY", "EQ 1 PRESET LEVEL",
    "EQ 2 LEVEL",       "EQ 2 Q",           "EQ 2 FREQUENCY", "EQ 2 PRESET LEVEL",
    "CROSSOVER LPF LEVEL", "CROSSOVER FREQUENCY", "CROSSOVER HPF LEVEL",
};

// Parameter of each panel knob; -1 for the crossover, printed but not simulated.
inline constexpr int KPARAM[kPanelKnobs] = {kVolume,   kTreble, kMiddle,  kBass,       kEq1Level,
                                            kEq1Q,     kEq1Freq, kEq1Preset, kEq2Level, kEq2Q,
                                            kEq2Freq,  kEq2Preset, -1,     -1,          -1};

// The EQ 1 and EQ 2 LEDs, showing their foot switches.
inline constexpr LedSpot TALLED[kLeds] = {{574, 42}, {958, 42}};
inline constexpr int LED_PARAM[kLeds] = {kEq1On, kEq2On};

// The power LED and rocker (centre, width and height): printed only.
inline constexpr LedSpot POWER_LED = {1855, 164};
inline constexpr double POWER_ROCKER[4] = {1917, 164, 26, 46};

// Lower area (units of width / 1200, origin at its top left): a strip of
// 150 with the switches, meters and levels, then the response plot and,
// right of it, the cabinet section.
constexpr double kStripHeight = 150;
constexpr double kPlotWidth = 860;

// The knobs of the lower area: INPUT and OUTPUT in the strip, MICROPHONE
// and DI BLEND in the cabinet section. Their control ids follow in this order.
struct LowerKnob {
    double x, y;
    int param;
    const char* title;
};
constexpr int kLowerKnobs = 4;
inline constexpr LowerKnob LOWER_KNOBS[kLowerKnobs] = {{1020, 72, kInstrumentLevel, "INPUT"},
                                                       {1130, 72, kOutputLevel, "OUTPUT"},
                                                       {945, 268, kMicPosition, "MICROPHONE"},
                                                       {1115, 268, kDiBlend, "DI BLEND"}};
constexpr double kLowerKnobRadius = 22;

// A rectangle of the lower area.
struct Box {
    double x, y, w, h;
    constexpr bool contains(double a, double b) const { return a >= x && a <= x + w && b >= y && b <= y + h; }
};

// The cabinet section: the cabinet's selector (previous, name, next) with a
// dot per choice under it, the two knobs, then the impulse response: open,
// previous and next in the folders, and its name, details and notes.
inline constexpr Box CAB_SECTION{kPlotWidth, kStripHeight, 1200 - kPlotWidth, 300};
inline constexpr Box CAB_PREV{876, 182, 32, 32};
inline constexpr Box CAB_NAME{908, 182, 244, 32};
inline constexpr Box CAB_NEXT{1152, 182, 32, 32};
constexpr double kCabinetDotsY = 226;
inline constexpr Box IR_OPEN{1030, 350, 90, 24};
inline constexpr Box IR_PREV{1126, 350, 28, 24};
inline constexpr Box IR_NEXT{1156, 350, 28, 24};
inline constexpr Box IR_TEXT{876, 378, 308, 38};  // name and details

// The three lever switches from left to right: the parameter, its title,
// and whether its highest value sits at the top (the power amp: on above
// off; a click anywhere flips it) rather than its first (a click on the
// upper or lower half moves it up or down).
struct SwitchSpot {
    int param;
    const char* title;
    bool highestOnTop;
};
constexpr int kSwitches = 3;
inline constexpr SwitchSpot SWITCHES[kSwitches] = {
    {kOversampling, "OVERSAMPLING", false}, {kPowerAmp, "POWER AMP", true}, {kPotTaper, "POT TAPER", false}};

}  // namespace talgui
