// The editor's texts and the timer tick's bookkeeping: plain C++, no X server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui.h"
#include "impulse_folders.h"
#include "params.h"
#include "texts.h"
#include "tick.h"

namespace {

// A Gui whose parameters live in an array, at the plug-in's defaults.
struct TextGui {
    // One value per parameter id, starting at the defaults in PD, so each case only has to set the
    // parameters it is about.
    double v[kParamCount];
    talgui::Gui g;
    TextGui() {
        for (int id = 0; id < kParamCount; ++id) v[id] = PD[id].def;
        // The lambda captures this, so a copied TextGui would still read the original's array;
        // each test builds its own TextGui and uses it in place.
        g.getValue = [this](int id) { return v[id]; };
    }
};

// One help-line case: hover is the control under the pointer and drag the knob being dragged (-1
// for none); value goes into parameter param, and taper always goes into parameter 18.
struct HelpCase {
    const char* what;
    int hover, drag;
    int param;
    double value;
    double taper;
    const char* expected;
};

// The volume cases show the taper's effect at the same setting: at 5, taper 0 prints log 15 % and
// taper 1 prints log 10 %; taper 2 or more reads as linear, where 7.5 prints pot 75 %. In the case
// where the dragged knob wins, the pointer hovers over LED 0 but Treble is being dragged, so
// Treble's text is shown.
const HelpCase kHelp[] = {
    {"volume log 15 % at mid rotation", 0, -1, 0, 5, 0, "VOLUME  5.0  (pot 15 %, log 15 %)"},
    {"volume log 10 % at mid rotation", 0, -1, 0, 5, 1, "VOLUME  5.0  (pot 10 %, log 10 %)"},
    {"volume linear", 0, -1, 0, 7.5, 2, "VOLUME  7.5  (pot 75 %, linear)"},
    {"taper above 2 counts as linear", 0, -1, 0, 10, 2.6, "VOLUME  10.0  (pot 100 %, linear)"},
    {"treble", 1, -1, 1, 2.5, 0, "TREBLE  +2.5  (center = flat)"},
    {"bass at its minimum", 3, -1, 3, -5, 0, "BASS  -5.0  (center = flat)"},
    {"EQ 2 level reads parameter 9", 8, -1, 9, 0, 0, "EQ 2 LEVEL  +0.0  (center = flat)"},
    {"preset level", 7, -1, 7, -1.5, 0, "EQ 1 PRESET LEVEL  -1.5  (gain when the EQ is on; center = unity)"},
    {"Q knob names the taper", 9, -1, 10, 3, 1, "EQ 2 Q  3.0  (log 10 %; left = broad, right = narrow)"},
    {"frequency at an anchor", 6, -1, 6, 5, 0, "EQ 1 FREQUENCY  5.0 (250 Hz)"},
    {"frequency at the bottom", 10, -1, 11, 0, 0, "EQ 2 FREQUENCY  0.0 (50 Hz)"},
    {"frequency between anchors", 6, -1, 6, 2.9, 0, "EQ 1 FREQUENCY  2.9 (100 Hz)"},
    {"frequency capped as printed", 6, -1, 6, 10, 0, "EQ 1 FREQUENCY  10.0 (2340 Hz)"},
    {"crossover", 13, -1, 0, 5, 0, "CROSSOVER FREQUENCY  (not simulated: only for external amps)"},
    {"LED on", talgui::kLed0, -1, 8, 1, 0, "PARAMETRIC EQ 1: ON (click to switch, like the foot switch)"},
    {"LED off", talgui::kLed1, -1, 13, 0, 0, "PARAMETRIC EQ 2: off (click to switch, like the foot switch)"},
    {"INPUT knob: name, level and what it does", talgui::kInputKnob, -1, 15, 5000, 0,
     "INPUT  5000 mV (+13.2 dBu)  (your instrument's peak at the amp's input: higher drives it harder)"},
    {"INPUT at its default", talgui::kInputKnob, -1, 15, 100, 0,
     "INPUT  100 mV (-20.8 dBu)  (your instrument's peak at the amp's input: higher drives it harder)"},
    {"OUTPUT knob", talgui::kOutputKnob, -1, 17, -3.5, 0,
     "OUTPUT  -3.5 dB  (level after the amp: louder or softer, the sound stays)"},
    {"crossover LPF level", 12, -1, 0, 5, 0, "CROSSOVER LPF LEVEL  (not simulated: only for external amps)"},
    {"oversampling at 2x", talgui::kSwitch0, -1, 16, 0, 0,
     "OVERSAMPLING  2x  (the rate the circuit runs at: 4x aliases less when it distorts, for about twice the CPU)"},
    {"oversampling at 4x", talgui::kSwitch0, -1, 16, 1, 0,
     "OVERSAMPLING  4x  (the rate the circuit runs at: 4x aliases less when it distorts, for about twice the CPU)"},
    {"power amp clipping", talgui::kSwitch0 + 1, -1, 14, 1, 0,
     "POWER AMP  CLIP  (CLIP: clips at 100 W into 8 ohm like the amp; LINEAR: never clips)"},
    {"power amp linear", talgui::kSwitch0 + 1, -1, 14, 0, 0,
     "POWER AMP  LINEAR  (CLIP: clips at 100 W into 8 ohm like the amp; LINEAR: never clips)"},
    {"pot taper", talgui::kSwitch0 + 2, -1, 18, 1, 1,
     "POT TAPER  LOG 10 %  (law of the A pots (volume and both Q knobs); log 15 % is the original)"},
    {"printed power switch and LED", talgui::kPower, -1, 0, 5, 0,
     "POWER  (printed: the amp is on while the host runs it; bypass it in the host)"},
    {"input reference, nothing heard yet", talgui::kInputReferenceLine, -1, 19, 0, 0,
     "INPUT REFERENCE  automatic: your loudest note becomes the INPUT level (nothing heard yet)"},
    {"input reference fixed", talgui::kInputReferenceLine, -1, 19, 1, 0,
     "INPUT REFERENCE  fixed: full scale is the INPUT level, as in older sessions (click: automatic)"},
    {"the dragged knob wins over the hovered one", talgui::kLed0, 1, 1, -0.3, 0, "TREBLE  -0.3  (center = flat)"},
    {"cabinet name", talgui::kCabinetName, -1, kCabinet, 2, 0,
     "CABINET  4 x 10\" vented, horn  (the speaker cabinet the microphone hears: off plays the amp's speaker "
     "terminals)"},
    {"cabinet arrow, off", talgui::kCabinetPrev, -1, kCabinet, 0, 0,
     "CABINET  Off  (the speaker cabinet the microphone hears: off plays the amp's speaker terminals)"},
    {"microphone", talgui::kMicKnob, -1, kMicPosition, 25, 0,
     "MICROPHONE  25 % to the edge  (the microphone on the cone's centre is brightest; towards its edge the top "
     "falls)"},
    {"DI blend at its end", talgui::kBlendKnob, -1, kDiBlend, 100, 0,
     "DI BLEND  100 % (DI only)  (the instrument's direct signal beside the cabinet (or the amp), level matched to "
     "it)"},
    {"nothing under the pointer", -1, -1, 0, 5, 0, ""},
};

// A fresh TextGui per case keeps one case's values out of the next. The taper is written after the
// value, so for the pot taper case, whose param is 18, the taper field is what ends up in
// parameter 18; there both are 1.
TEST(EditorText, HelpLineForEachKindOfControl) {
    for (const HelpCase& c : kHelp) {
        TextGui t;
        t.v[c.param] = c.value;
        t.v[18] = c.taper;
        t.g.hover = c.hover;
        t.g.dragKnob = c.drag;
        EXPECT_EQ(t.g.helpLine(), c.expected) << c.what;
    }
}

// The impulse response's controls say where a response comes from and
// what the buttons step through.
TEST(EditorText, ImpulseResponseHelp) {
    // HOME may be unset or empty, so the check on homeAbbreviated below only runs when it has a
    // value.
    const char* home = std::getenv("HOME");
    // The user folder only feeds the expected text of the case with no folders, where the hint
    // names it in abbreviated form.
    const std::string user = talgui::userImpulseFolder();
    struct Case {
        int control;
        std::string path, description;
        std::vector<std::string> folders;
        std::string expected;
    };
    // An empty path with a description reads as from the saved session, and both empty read as
    // none loaded. Listed folders are joined with and; with no folders the Previous button points
    // the user to their own folder.
    const std::vector<Case> cases = {
        {talgui::kImpulseName, "/data/cab.wav", "cab.wav, 0.20 s, 48 kHz, mono", {},
         "IMPULSE RESPONSE  /data/cab.wav  (plays with the cabinet Impulse response (file))"},
        {talgui::kImpulseName, "", "cab.wav, 0.20 s, 48 kHz, mono", {},
         "IMPULSE RESPONSE  from the saved session  (plays with the cabinet Impulse response (file))"},
        {talgui::kImpulseName, "", "", {}, "IMPULSE RESPONSE  none loaded  (plays with the cabinet Impulse response (file))"},
        {talgui::kImpulseOpen, "", "", {}, "OPEN  a response file (WAV, FLAC, AIFF, CAF) in the desktop's file chooser"},
        {talgui::kImpulseNext, "", "", {"/usr/share/talvor-iii/impulses", "/opt/irs"},
         "NEXT RESPONSE  steps through the responses in /usr/share/talvor-iii/impulses and /opt/irs"},
        {talgui::kImpulsePrev, "", "", {},
         "PREVIOUS RESPONSE  steps back (none yet: put .wav, .flac, .aiff or .caf files in " +
             talgui::homeAbbreviated(user) + ")"},
    };
    for (const Case& c : cases) {
        TextGui t;
        // These lambdas capture the case by reference; that holds because helpLine is called in
        // the same iteration.
        t.g.impulsePath = [&] { return c.path; };
        t.g.impulseDescription = [&] { return c.description; };
        t.g.chooser.folders = c.folders;
        t.g.hover = c.control;
        EXPECT_EQ(t.g.helpLine(), c.expected) << c.control << " " << c.path;
    }
    // Only a path under HOME shrinks to a leading tilde.
    if (home && *home) {
        EXPECT_EQ(talgui::homeAbbreviated(std::string(home) + "/x.wav"), "~/x.wav");
    }
}

TEST(EditorText, ImpulseDescriptionAsNameAndDetails) {
    struct Case {
        const char* description;
        const char* name;
        const char* details;
    };
    // In these cases the name keeps any earlier commas, and the last three comma fields become the
    // details, joined by a middle dot. A description without commas is all name, and an empty one
    // gives two empty strings.
    for (const Case& c : {Case{"cab.wav, 0.50 s, 44.1 kHz, stereo", "cab.wav", "0.50 s · 44.1 kHz · stereo"},
                          Case{"4x10, SM57, edge.wav, 1.20 s, 48 kHz, mono", "4x10, SM57, edge.wav",
                               "1.20 s · 48 kHz · mono"},
                          Case{"odd name", "odd name", ""}, Case{"", "", ""}}) {
        const talgui::ImpulseLines lines = talgui::impulseLines(c.description);
        EXPECT_EQ(lines.name, c.name) << c.description;
        EXPECT_EQ(lines.details, c.details) << c.description;
    }
}

// The peak is printed to one decimal, so -12.46 shows as -12.5 dBFS.
TEST(EditorText, InputReferenceHelpNamesThePeakHeard) {
    TextGui t;
    t.g.hover = talgui::kInputReferenceLine;
    t.g.peakDb = -12.46;
    EXPECT_EQ(t.g.helpLine(),
              "INPUT REFERENCE  automatic: your peak so far (-12.5 dBFS) is the INPUT level (click: start again)");
}

// An 8-byte buffer holds 7 characters and the terminator, so the text is cut to VOLUME and a
// space. A control without knob text leaves an empty string, and a size of 0 must not touch the
// buffer.
TEST(EditorText, KnobTextFitsASmallBufferAndIgnoresOtherControls) {
    TextGui t;
    char buf[8] = "x";
    t.g.knobText(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "VOLUME ");
    t.g.knobText(talgui::kInputKnob, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    t.g.knobText(0, buf, 0);  // writes nothing at all
}

// A default Gui has no getValue, and calling an empty std::function throws std::bad_function_call.
TEST(EditorText, EmptyValueCallbackThrows) {
    talgui::Gui g;
    g.hover = 1;
    EXPECT_THROW(g.helpLine(), std::bad_function_call);
}

// Holds the shown text and the tick counter that updateStatus reads and changes through the pair
// it is given. update returns true when the shown text changes.
struct StatusState {
    std::string text;
    int32_t ticks = 0;
    bool update(const talgui::AudioReadings& r) { return talgui::updateStatus({text, ticks}, talgui::formatStatus(r)); }
};

// Readings of an active instance the host is calling.
talgui::AudioReadings playing() {
    // 2x oversampling at 48000 Hz, active and called by the host; each test changes only the
    // readings it is about.
    talgui::AudioReadings r;
    r.osFactor = 2;
    r.sampleRate = 48000;
    r.active = r.running = true;
    return r;
}

TEST(StatusLine, ShowsLoadFactorRateAndIdleNote) {
    talgui::AudioReadings r = playing();
    // A load of 0.12 prints as 12 %.
    r.cpuLoad = 0.12;
    EXPECT_EQ(talgui::formatStatus(r), "CPU 12 % of one core · 2x oversampling · 48000 Hz");
    r.idle = true;
    EXPECT_EQ(talgui::formatStatus(r), "CPU 12 % of one core · 2x oversampling · 48000 Hz · idle (silent input)");
}

// The last load figure is no reading once the host stopped calling process;
// an inactive instance has no rate either.
TEST(StatusLine, WithoutAudioSaysNotProcessing) {
    // Once running is false, the load and the idle note drop out; once active is false, the rate
    // drops out as well.
    talgui::AudioReadings r = playing();
    r.cpuLoad = 0.19;
    r.idle = true;
    r.running = false;
    EXPECT_EQ(talgui::formatStatus(r), "not processing · 2x oversampling · 48000 Hz");
    r.active = false;
    r.osFactor = 4;
    EXPECT_EQ(talgui::formatStatus(r), "not processing · 4x oversampling");
}

TEST(StatusLine, LoadAloneShowsAfterFifteenTicksOtherChangesAtOnce) {
    talgui::AudioReadings r = playing();
    StatusState s;
    // After the first text, a change in load alone waits until the 15th update, while a change in
    // oversampling shows at once together with the new load.
    EXPECT_TRUE(s.update(r));  // the first text is shown at once
    r.cpuLoad = 0.5;
    int shownAfter = 0;
    for (int tick = 1; tick <= 20 && !shownAfter; ++tick)
        if (s.update(r)) shownAfter = tick;
    EXPECT_EQ(shownAfter, 15);
    EXPECT_EQ(s.text, "CPU 50 % of one core · 2x oversampling · 48000 Hz");
    r.osFactor = 4;
    r.cpuLoad = 0.7;
    EXPECT_TRUE(s.update(r));
    EXPECT_EQ(s.text, "CPU 70 % of one core · 4x oversampling · 48000 Hz");
    // The audio stopping is news, not a load figure; so is its return.
    for (int k = 0; k < 3; ++k) s.update(r);
    r.running = false;
    EXPECT_TRUE(s.update(r));
    EXPECT_EQ(s.text, "not processing · 4x oversampling · 48000 Hz");
    r.running = true;
    EXPECT_TRUE(s.update(r));
    EXPECT_EQ(s.text, "CPU 70 % of one core · 4x oversampling · 48000 Hz");
}

// With a reading of 0, the hold falls to 0.85 times its value on each tick, so after k ticks it is
// 0.85^k; a higher reading replaces the hold at once.
TEST(Tick, MeterHoldFallsByAFactorPerTickAndJumpsUp) {
    talgui::Gui g;
    talgui::AudioReadings r = playing();
    r.meters[4] = 1.0;
    talgui::takeReadings(g, r);
    r.meters[4] = 0;
    for (int k = 1; k <= 3; ++k) {
        talgui::takeReadings(g, r);
        EXPECT_DOUBLE_EQ(g.meterHold[4], std::pow(0.85, k));
    }
    r.meters[4] = 2.0;
    talgui::takeReadings(g, r);
    EXPECT_EQ(g.meterHold[4], 2.0);
}

TEST(Tick, PeakAndLiveFlags) {
    talgui::Gui g;
    // Default readings give the -999 peak and meters that are not live. A peak of 0.5 is
    // 20·log10(0.5) ≈ -6.0206 dBFS, osFactor 4 sets running4x, and idle turns the meters off
    // again.
    talgui::AudioReadings r;
    talgui::takeReadings(g, r);
    EXPECT_EQ(g.peakDb, -999);
    EXPECT_FALSE(g.metersLive);
    r = playing();
    r.inputPeak = 0.5;
    r.osFactor = 4;
    talgui::takeReadings(g, r);
    EXPECT_NEAR(g.peakDb, -6.0206, 1e-4);
    EXPECT_TRUE(g.metersLive);
    EXPECT_EQ(g.running4x, 1);
    r.idle = true;
    talgui::takeReadings(g, r);
    EXPECT_FALSE(g.metersLive);
}

// The published meters keep their last values when the host stops calling
// process; the editor lets them fall to rest instead of holding them.
TEST(Tick, WithoutAudioMetersFallToRest) {
    // The published meters still say 121, yet once running is false the hold falls: 0.85 × 121
    // after one tick, and 0.85^61 × 121 ≈ 0.006 after 61 ticks. Meter 1 falls from 1.2 to about
    // 6e-5 over the same ticks. When running returns, the hold jumps back to the published 121.
    talgui::Gui g;
    talgui::AudioReadings r = playing();
    r.meters[1] = 1.2;
    r.meters[4] = 121;
    talgui::takeReadings(g, r);
    ASSERT_TRUE(g.metersLive);
    r.running = false;
    talgui::takeReadings(g, r);
    EXPECT_FALSE(g.metersLive);
    EXPECT_DOUBLE_EQ(g.meterHold[4], 0.85 * 121);
    for (int k = 0; k < 60; ++k) talgui::takeReadings(g, r);
    EXPECT_LT(g.meterHold[1], 1e-4);
    EXPECT_LT(g.meterHold[4], 1e-2);
    r.running = true;
    talgui::takeReadings(g, r);
    EXPECT_TRUE(g.metersLive);
    EXPECT_EQ(g.meterHold[4], 121);
}

}  // namespace
