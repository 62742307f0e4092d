// The editor's static tables, shared with tools/panel-art so that the printed
// panel and the live overlay share one geometry. Panel coordinates are design
// units, which are the pixels of the 2000 x 240 panel picture.
#pragma once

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

// Parameter id of each panel knob; -1 for the crossover, printed but not simulated.
inline constexpr int KPARAM[kPanelKnobs] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, -1, -1, -1};

// The EQ 1 and EQ 2 LEDs, showing parameters 8 and 13.
inline constexpr LedSpot TALLED[kLeds] = {{574, 42}, {958, 42}};
inline constexpr int LED_PARAM[kLeds] = {8, 13};

// The power LED and rocker (centre, width and height): printed only.
inline constexpr LedSpot POWER_LED = {1855, 164};
inline constexpr double POWER_ROCKER[4] = {1917, 164, 26, 46};

// Parameters the lower area and the help line read by id.
constexpr int kParamCount = 20;
constexpr int kPowerAmp = 14;
constexpr int kInstrumentLevel = 15;
constexpr int kOversampling = 16;
constexpr int kOutputLevel = 17;
constexpr int kPotTaper = 18;
constexpr int kInputReference = 19;

// Lower area (units of width / 1200): x of the INPUT and OUTPUT knobs, and the
// parameters of the three switches from left to right.
inline constexpr double KN_X[2] = {1020, 1130};
inline constexpr int SW_P[3] = {16, 14, 18};
// Names of each switch's positions from top to bottom, in SW_P order.
inline constexpr const char* SW_NAMES[3][3] = {{"2x", "4x"}, {"CLIP", "LINEAR"}, {"LOG 15 %", "LOG 10 %", "LINEAR"}};
inline constexpr int SW_POSITIONS[3] = {2, 2, 3};

}  // namespace talgui
