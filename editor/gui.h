// The editor object: an X11 child window in the host, drawn with Cairo. It
// reaches the plug-in instance only through the callbacks set by whoever
// creates it, and runs on the host's main thread.
#pragma once
#include <cairo.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "impulse_chooser.h"

// The two Xlib types the record holds, declared as Xlib does, so that users
// of this header do not take in Xlib's macros.
typedef struct _XDisplay Display;
typedef unsigned long Window;

namespace talgui {

// Control ids: 0-14 the panel knobs in TALKNOB order, then these.
constexpr int kLed0 = 40;
constexpr int kLed1 = 41;
constexpr int kInputKnob = 50;  // the lower area's knobs: kInputKnob + index in LOWER_KNOBS
constexpr int kOutputKnob = 51;
constexpr int kMicKnob = 52;
constexpr int kBlendKnob = 53;
constexpr int kInputReferenceLine = 56;
constexpr int kSwitch0 = 60;  // the lever switches: kSwitch0 + column, in SWITCHES order
constexpr int kPower = 70;    // the printed power switch and LED
constexpr int kCabinetPrev = 80;
constexpr int kCabinetName = 81;  // a click steps on, from the last back to the first
constexpr int kCabinetNext = 82;
constexpr int kImpulseOpen = 83;
constexpr int kImpulsePrev = 84;
constexpr int kImpulseNext = 85;
constexpr int kImpulseName = 86;

constexpr double kDesignWidth = 2000;
constexpr double kDesignHeight = 990;
constexpr double kPanelHeight = 240;
constexpr double kLowerWidth = 1200;

class Gui {
public:
    Display* display = nullptr;
    Window window = 0;
    Window parent = 0;
    cairo_surface_t* surface = nullptr;
    cairo_surface_t* panel = nullptr;
    int width = 0, height = 0;
    std::function<double(int)> getValue;
    std::function<void(int, double)> setValue;
    std::function<std::string()> getStatus;
    std::function<void(int, bool)> gesture;
    double peakDb = -999;  // below -900: no input heard yet
    std::function<void()> resetPeak;
    double meterHold[5] = {0, 0, 0, 0, 0};
    bool metersLive = false;
    int running4x = 0;
    std::function<void(std::vector<double>&, std::vector<double>&)> getCurves;
    // The chosen cabinet's response at the curves' frequencies (empty: none).
    std::function<void(std::vector<double>&)> getCabinetCurve;
    // The impulse response: load a file (false with the reason), and what
    // plays: "name, 0.50 s, 44.1 kHz, stereo", the file's path, the last refusal.
    std::function<bool(const std::string&, std::string&)> loadImpulse;
    std::function<std::string()> impulseDescription;
    std::function<std::string()> impulsePath;
    std::function<std::string()> impulseProblem;
    ImpulseChooser chooser;
    std::vector<double> curveNow;
    std::vector<double> curveRef;
    std::vector<double> curveCabinet;
    std::string plotKey;
    std::string cabinetKey;
    double plotRequestTime = 0;
    double cabinetRequestTime = 0;
    bool plotStale = false;
    int dragKnob = -1;
    double dragY = 0;
    double dragStart = 0;
    int hover = -1;
    bool hoverActive = false;
    double clickTime = 0;
    int clickKnob = -2;  // -2: no press yet, so the first is never a double click
    cairo_surface_t* panelCache = nullptr;
    double panelCacheScale = 0;
    std::string lastSignature;

    Gui() = default;
    ~Gui();
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    // Window life (gui.cpp). attach replaces an existing window; the panel
    // picture is decoded on the first attach and kept.
    void attach(Display* d, Window parentWindow, int w, int h);
    void dropWindow();
    void resize(int w, int h);
    void show();  // map and draw
    void hide();
    // The whole frame composed off screen and painted in one operation.
    void present();

    // Drawing (draw_*.cpp).
    void drawTo(cairo_t* cr);

    // Mouse and frames (interaction.cpp, controls.cpp).
    void pump();
    int hitKnob(double x, double y) const;
    int hitSwitch(double x, double y, int& half) const;
    int hitLed(double x, double y) const;
    bool hitInputReference(double x, double y) const;
    // The cabinet section's selector and buttons (not its knobs); -1 for none.
    int hitCabinet(double x, double y) const;
    // Any control with a help line, printed ones included; -1 for none.
    int hitControl(double x, double y) const;
    double knobVal(int control) const;
    void setKnob(int control, double p);
    void moveSwitch(int param, int dir);
    // The cabinet choice `dir` steps on; wrap: from the last to the first.
    void stepCabinet(int dir, bool wrap);
    // The impulse response: the file chooser (opened, or closed when open),
    // the folder list's steps, and a picked file loaded (and chosen as the
    // cabinet when it loads).
    void openChooser();
    void stepImpulse(int dir);
    void takePick(const std::string& path);
    std::string signature() const;

    // Help texts (help.cpp).
    void knobText(int control, char* buf, size_t size) const;
    // Line for the dragged or, failing that, hovered control; empty for none.
    std::string helpLine() const;

private:
    void ensurePanelCache(double s);
    void requestCurves(const double* v);
    void requestCabinetCurve(const double* v, double now);
    // The host's top-level window above ours (0 when none is known).
    unsigned long topLevelWindow() const;
};

// The decoded panel picture as an RGB24 image surface of 2000 x 240 (a plain
// dark panel should the built-in picture not decode).
cairo_surface_t* decodePanel();

// Parameter of a knob control (-1 for the crossover knobs and unknown ids).
int knobParam(int control);
// Position 0..10 a knob control shows for its parameter's value.
double knobPosition(int control, double value);
// Position of a lever switch (column in SWITCHES order) for its parameter's
// value: 0 the top, counting down.
int switchPosition(int column, double value);
// Column of the switch of a parameter (in SWITCHES order).
int switchColumn(int param);

}  // namespace talgui
