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

// Lower area (units of width / 1200): x of the INPUT and OUTPUT knobs and
// their parameters.
inline constexpr double KN_X[2] = {1020, 1130};
inline constexpr int KN_PARAM[2] = {kInstrumentLevel, kOutputLevel};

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
