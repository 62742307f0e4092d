// The shell through the CLAP ABI: entry, factory, descriptor, extensions,
// parameters, state, ports and latency.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>

#include <thread>

#include "clap_compat.h"
#include "plugin.h"
#include "comma_locale.h"
#include "command_output.h"
#include "awkward_streams.h"
#include "plugin_fixture.h"
#include "values.h"

using testutil::Loaded;

// Lists the dynamic symbols the built library defines with nm. Each newline in the output counts
// as one symbol line; `++at` steps past the newline just found. So the library must export exactly
// one symbol, and that symbol must be clap_entry.
TEST(Shell, ExportsOnlyClapEntry) {
    const std::string syms = commandOutput(std::string("nm -D --defined-only ") + TALVOR_CLAP_PATH);
    ASSERT_FALSE(syms.empty());
    int lines = 0;
    for (size_t at = 0; (at = syms.find('\n', at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1) << syms;
    EXPECT_NE(syms.find(" clap_entry"), std::string::npos);
}

// The entry must report CLAP version 1.2.2 and return null for an unknown factory id. The factory
// holds one plugin: index 1 is already past the end.
TEST(Shell, EntryFactoryAndDescriptor) {
    host::Library& lib = testutil::plugin();
    const clap_plugin_entry_t* e = lib.entry();
    EXPECT_EQ(e->clap_version.major, 1u);
    EXPECT_EQ(e->clap_version.minor, 2u);
    EXPECT_EQ(e->clap_version.revision, 2u);
    EXPECT_EQ(e->get_factory("clap.plugin-factory.nope"), nullptr);
    const clap_plugin_factory_t* f = lib.factory();
    EXPECT_EQ(f->get_plugin_count(f), 1u);
    EXPECT_EQ(f->get_plugin_descriptor(f, 1), nullptr);
    const clap_plugin_descriptor_t* d = f->get_plugin_descriptor(f, 0);
    EXPECT_STREQ(d->id, testutil::kPluginId);
    EXPECT_STREQ(d->name, "Korvel Talvor-III Bass Amp");
    EXPECT_STREQ(d->vendor, "Vexmoor");
    EXPECT_STREQ(d->version, "1.12");
    EXPECT_STREQ(d->url, "");
    EXPECT_EQ(d->clap_version.minor, 2u);
    // `rfind` starting at position 0 is a prefix test, so only the opening words of the
    // description are fixed here.
    EXPECT_EQ(std::string(d->description).rfind("Solid-state bass amp after the 1984 service manual", 0), 0u);
    ASSERT_NE(d->features, nullptr);
    EXPECT_STREQ(d->features[0], "audio-effect");
    EXPECT_STREQ(d->features[1], "distortion");
    EXPECT_STREQ(d->features[2], "stereo");
    // The features list ends with a null pointer right after its three entries, as hosts walk it
    // until null.
    EXPECT_EQ(d->features[3], nullptr);
    host::Host h;
    // Both a foreign id and a null id must fail. Neither attempt may ask the host for a
    // main-thread callback.
    EXPECT_EQ(f->create_plugin(f, h.clap(), "com.vexmoor.other"), nullptr);
    EXPECT_EQ(f->create_plugin(f, h.clap(), nullptr), nullptr);
    EXPECT_EQ(h.callbackRequests, 0);
}

TEST(Shell, ExtensionLookup) {
    Loaded l;
    ASSERT_TRUE(l.inst.valid());
    // Each extension the shell implements must be found under its exact id.
    for (const char* id : {"clap.latency", "clap.params", "clap.audio-ports", "clap.state", "clap.timer-support",
                           "clap.render"})
        EXPECT_NE(l.inst.ext<void>(id), nullptr) << id;
    const void* cap = l.inst.ext<void>("clap.configurable-audio-ports/1");
    EXPECT_NE(cap, nullptr);
    // The configurable-ports extension answers under two ids, and both return the same table.
    EXPECT_EQ(l.inst.ext<void>("clap.configurable-audio-ports.draft1"), cap);
    // Lookup is by exact match: the unversioned name, an unknown extension, the empty string and a
    // longer id that starts with a known one all return null.
    for (const char* id : {"clap.configurable-audio-ports", "clap.note-ports", "", "clap.params.x"})
        EXPECT_EQ(l.inst.ext<void>(id), nullptr) << id;
    EXPECT_EQ(l.p()->get_extension(l.p(), nullptr), nullptr);
}

TEST(Params, InfoForEveryParameter) {
    Loaded l;
    const clap_plugin_params_t* par = l.inst.params();
    // The rows below are indexed by parameter id, which runs from 0 to 22 without gaps.
    ASSERT_EQ(par->count(l.p()), 23u);
    struct Row { const char* name; double min, max, def; bool enumerated; };
    const Row rows[23] = {
        {"Volume", 0, 10, 5, false}, {"Treble", -5, 5, 0, false}, {"Middle", -5, 5, 0, false},
        {"Bass", -5, 5, 0, false}, {"EQ 1: Level", -5, 5, 0, false}, {"EQ 1: Q", 0, 10, 5, false},
        {"EQ 1: Frequency", 0, 10, 5, false}, {"EQ 1: Preset level", -5, 5, 0, false},
        {"EQ 1: On (foot switch)", 0, 1, 1, true}, {"EQ 2: Level", -5, 5, 0, false},
        {"EQ 2: Q", 0, 10, 5, false}, {"EQ 2: Frequency", 0, 10, 5, false},
        {"EQ 2: Preset level", -5, 5, 0, false}, {"EQ 2: On (foot switch)", 0, 1, 1, true},
        {"Power amp", 0, 1, 1, true}, {"Instrument level (mV peak)", 1, 5000, 100, false},
        {"Oversampling (distortion)", 0, 1, 0, true}, {"Output level (dB)", -36, 24, 0, false},
        {"Pot taper (A pots)", 0, 2, 0, true}, {"Input reference", 0, 1, 0, true},
        {"Cabinet", 0, 5, 0, true}, {"Microphone position (%)", 0, 100, 25, false}, {"DI blend (%)", 0, 100, 0, false}};
    for (uint32_t k = 0; k < 23; ++k) {
        clap_param_info_t info;
        // Filling the struct with a non-zero byte pattern exposes any field the plugin leaves
        // unwritten. The check on the last byte of the name then proves the name buffer is
        // zero-filled past its text.
        std::memset(&info, 0x5a, sizeof info);
        ASSERT_TRUE(par->get_info(l.p(), k, &info));
        EXPECT_EQ(info.id, k);
        EXPECT_STREQ(info.name, rows[k].name);
        EXPECT_STREQ(info.module, "Korvel Talvor-III");
        EXPECT_EQ(info.min_value, rows[k].min);
        EXPECT_EQ(info.max_value, rows[k].max);
        EXPECT_EQ(info.default_value, rows[k].def);
        // Enumerated parameters carry two flag bits more than the 0x20 that every continuous one
        // has.
        EXPECT_EQ(info.flags, rows[k].enumerated ? 0x10021u : 0x20u) << k;
        EXPECT_EQ(info.cookie, nullptr);
        EXPECT_EQ(info.name[sizeof info.name - 1], 0);  // zero-filled past the text
        EXPECT_EQ(l.inst.value(k), rows[k].def);        // a fresh instance sits at the defaults
    }
    clap_param_info_t info;
    // Id 23 is one past the last parameter. Both queries must fail, and `get_value` must leave the
    // caller's value untouched.
    EXPECT_FALSE(par->get_info(l.p(), 23, &info));
    double v = -1;
    EXPECT_FALSE(par->get_value(l.p(), 23, &v));
    EXPECT_EQ(v, -1);
}

TEST(Params, ValueTextsForEveryParameter) {
    Loaded l;
    struct Case { clap_id id; double value; const char* text; };
    // Ties such as 7.25 and 1.25 show as 7.2 and +1.2, so the rounding of the one-decimal format
    // is pinned. Enumerations tolerate values between or beyond their steps (0.4 reads as Off, -1
    // as 2x, 9 as the last cabinet). NaN picks the first choice, yet the frequency control prints
    // "nan". Zero millivolts prints as a finite dBu floor rather than minus infinity.
    const Case cases[] = {
        {0, 5, "5.0"}, {0, 7.25, "7.2"}, {1, 0, "+0.0"}, {1, -2.5, "-2.5"}, {2, 3, "+3.0"}, {3, -5, "-5.0"},
        {4, 1.25, "+1.2"}, {5, 10, "10.0"}, {6, 5, "5.0 (250 Hz)"}, {6, 10, "10.0 (2340 Hz)"},
        {6, 0, "0.0 (50 Hz)"}, {6, 2.9, "2.9 (100 Hz)"}, {7, 0.5, "+0.5"}, {8, 0, "Off"}, {8, 1, "On"},
        {9, -1, "-1.0"}, {10, 0, "0.0"}, {11, 7.1, "7.1 (500 Hz)"}, {12, 4, "+4.0"}, {13, 0.4, "Off"},
        {14, 0, "Linear (no clipping)"}, {14, 1, "On (clipping at 100 W into 8 ohm)"},
        {15, 100, "100 mV (-20.8 dBu)"}, {15, 1000, "1000 mV (-0.8 dBu)"}, {15, 0, "0 mV (-180.8 dBu)"},
        {16, -1, "2x"}, {16, 1, "4x"}, {17, -6, "-6.0 dB"}, {17, 0, "+0.0 dB"},
        {18, 1.4, "Log 10 %"}, {18, 7, "Linear"}, {18, 0, "Log 15 % (original)"},
        {19, 0, "Peak of your playing (auto)"}, {19, 1, "0 dBFS (fixed, before this version)"},
        {16, std::nan(""), "2x"}, {6, std::nan(""), "nan (50 Hz)"},
        {20, 0, "Off"}, {20, 1, "1 x 15\" sealed"}, {20, 5, "Impulse response (file)"}, {20, 9, "Impulse response (file)"},
        {21, 0, "0 % (centre of the cone)"}, {21, 37, "37 % to the edge"}, {21, 100, "100 % (edge of the cone)"},
        {22, 0, "0 % (no DI)"}, {22, 30, "30 % DI"}, {22, 100, "100 % (DI only)"},
    };
    for (const Case& c : cases) EXPECT_EQ(l.inst.text(c.id, c.value), c.text) << c.id << " " << c.value;
    char small[4];
    // A four-byte buffer still succeeds. It keeps three characters and the terminator.
    ASSERT_TRUE(l.inst.params()->value_to_text(l.p(), 14, 1, small, sizeof small));
    EXPECT_STREQ(small, "On ");  // truncated like snprintf
    char buf[8];
    EXPECT_FALSE(l.inst.params()->value_to_text(l.p(), 23, 1, buf, sizeof buf));
}

TEST(Params, TextToValue) {
    Loaded l;
    struct Case { clap_id id; const char* text; double value; };
    // A leading number is parsed and anything after it is ignored, so "  7.5 dB" gives 7.5. Text
    // with no number at all still succeeds, as 0. Choice names map to their step index, and a name
    // followed by extra words still matches. The value is not clamped: "9" for Bass returns 9
    // outside its -5..5 range.
    const Case cases[] = {
        {14, "On (clipping at 100 W into 8 ohm)", 1}, {8, "On", 1}, {8, "Off", 0}, {8, "0.7", 0.7},
        {0, "abc", 0}, {0, "  7.5 dB", 7.5}, {17, "-12", -12}, {18, "Linear", 2}, {18, "Log 10 % or so", 1},
        {16, "4x", 1}, {15, "250 mV", 250}, {19, "0 dBFS (fixed, before this version)", 1}, {3, "9", 9},
    };
    for (const Case& c : cases) {
        double v = -99;
        ASSERT_TRUE(l.inst.fromText(c.id, c.text, &v)) << c.text;
        EXPECT_EQ(v, c.value) << c.id << " '" << c.text << "'";
    }
    double v;
    // An unknown id and a null text both fail.
    EXPECT_FALSE(l.inst.fromText(23, "1", &v));
    EXPECT_FALSE(l.inst.params()->text_to_value(l.p(), 0, nullptr, &v));
}

// Values as a user types them for the renderer: a value name (or its unique
// beginning) before a number, so "0 dBFS" is the fixed reference, not 0.
TEST(Params, ValuesAsUsersTypeThem) {
    // This path differs from `text_to_value`. Choice names match case-insensitively and by a
    // unique beginning ("lin", "2X"). An ambiguous prefix ("Log") fails, and so does text with no
    // number ("abc"). A choice name is checked before a leading number, which is why "0 dBFS"
    // gives 1.
    Loaded l;
    struct Case { clap_id id; const char* text; bool ok; double value; };
    const Case cases[] = {
        {19, "0 dBFS", true, 1}, {19, "0 dBFS (fixed, before this version)", true, 1}, {19, "peak", true, 0},
        {19, "0", true, 0}, {19, "1", true, 1}, {16, "4x", true, 1}, {16, "2X", true, 0},
        {18, "lin", true, 2}, {18, "Log 10", true, 1}, {18, "Log", false, 0}, {14, "On", true, 1},
        {0, "7.5", true, 7.5}, {17, "+3", true, 3}, {15, "250 mV", true, 250}, {0, "abc", false, 0},
        {8, "0.7", true, 0.7}, {6, "5.0 (250 Hz)", true, 5},
    };
    for (const Case& c : cases) {
        double v = -99;
        EXPECT_EQ(host::userValue(l.inst, c.id, c.text, &v), c.ok) << c.id << " '" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.id << " '" << c.text << "'";
        }
    }
}

TEST(Params, HostEventsAreClampedAndFiltered) {
    Loaded l;
    host::InputEvents in;
    // Events apply in list order and each is clamped to its range: 12 becomes 10, -1e300 becomes
    // -36 and infinity becomes 5000. NaN is dropped, so parameter 1 keeps the 3 set just before
    // it. Unknown ids and events from another event space are ignored, so parameter 2 stays at its
    // default of 0.
    in.paramValue(0, 12);                        // above the range
    in.paramValue(1, 3);
    in.paramValue(1, std::nan(""));              // NaN changes nothing
    in.paramValue(17, -1e300);
    in.paramValue(25, 3);                        // no such parameter
    in.paramValueInSpace(2, 4, 7);               // another event space
    in.paramValue(15, INFINITY);
    host::RecordedEvents out;
    l.inst.params()->flush(l.p(), in.clap(), out.clap());
    EXPECT_EQ(l.inst.value(0), 10);
    EXPECT_EQ(l.inst.value(1), 3);
    EXPECT_EQ(l.inst.value(17), -36);
    EXPECT_EQ(l.inst.value(2), 0);
    EXPECT_EQ(l.inst.value(15), 5000);
    // Flushing host events sends nothing back to the host.
    EXPECT_TRUE(out.events.empty());
    l.inst.params()->flush(l.p(), nullptr, nullptr);  // both lists may be null
    EXPECT_EQ(l.host.callbackRequests, 0);            // inactive: no rebuild is asked for

    // The same through process: NaN automation of the output level keeps it.
    ASSERT_TRUE(l.inst.activate(48000, 1, 64));
    host::InputEvents nan;
    nan.paramValue(17, std::nan(""));
    nan.paramValue(0, -INFINITY);  // infinities still clamp to the nearer end
    host::AudioBlock block(1, 1, 64);
    block.process(l.p(), 64, &nan);
    EXPECT_EQ(l.inst.value(17), -36);
    EXPECT_EQ(l.inst.value(0), 0);
}

// On the main thread (not processing) the rebuild starts at once; on the
// audio thread the main thread is asked, once until it has run.
TEST(Params, FlushStartsOrAsksForARebuildWhenTheFactorChangesWhileActive) {
    Loaded l;
    // While the instance is active but not processing, changing oversampling from the main thread
    // starts the rebuild directly: `build.busy` is set and no callback is requested.
    ASSERT_TRUE(l.inst.activate(48000, 32, 256));
    l.inst.setByFlush(16, 1);
    EXPECT_EQ(l.host.callbackRequests, 0);
    EXPECT_TRUE(static_cast<Plugin*>(l.p()->plugin_data)->build.busy);
    ASSERT_TRUE(l.inst.startProcessing());
    // From the audio thread the rebuild has to be handed to the main thread. Two flushes in a row
    // must produce one request, not two.
    std::thread audio([&] {
        l.inst.setByFlush(16, 1);
        l.inst.setByFlush(16, 1);
    });
    audio.join();
    EXPECT_EQ(l.host.callbackRequests, 1);  // one request until on_main_thread runs
    // The reported latency after the change is 31 samples.
    EXPECT_EQ(l.inst.ext<clap_plugin_latency_t>("clap.latency")->get(l.p()), 31u);
    l.inst.deactivate();
}

TEST(State, SavedTextOfAFreshInstance) {
    Loaded l;
    std::string s;
    ASSERT_TRUE(l.inst.saveState(&s));
    // A fresh save has one line per id from 0 to 22 in id order, followed by key 999, which holds
    // the input-reference peak. Whole numbers are written without a decimal point.
    EXPECT_EQ(s,
              "0=5\n1=0\n2=0\n3=0\n4=0\n5=5\n6=5\n7=0\n8=1\n9=0\n10=5\n11=5\n12=0\n13=1\n14=1\n15=100\n16=0\n"
              "17=0\n18=0\n19=0\n20=0\n21=25\n22=0\n999=0\n");
}

TEST(State, RoundTripIsBitExactThroughAwkwardStreams) {
    Loaded a;
    host::InputEvents in;
    // Values are spread across all ranges. Every id divisible by 3 is pulled down by 2.2, so some
    // of them land outside their range and get clamped.
    for (clap_id id = 0; id < 20; ++id) in.paramValue(id, 0.1 + 0.37 * id / 3.0 - (id % 3 == 0 ? 2.2 : 0));
    a.inst.params()->flush(a.p(), in.clap(), nullptr);
    testutil::OutputStream oneByte(1);
    // Saving through a stream that takes one byte per write, then loading in seven-byte reads,
    // tests that partial transfers are joined correctly. The equal values and the byte-identical
    // re-save show the saved numbers round-trip exactly.
    ASSERT_TRUE(a.inst.state()->save(a.p(), oneByte.clap()));
    Loaded b;
    testutil::InputStream odd(oneByte.data, 7);
    ASSERT_TRUE(b.inst.state()->load(b.p(), odd.clap()));
    for (clap_id id = 0; id < 20; ++id) EXPECT_EQ(a.inst.value(id), b.inst.value(id)) << id;
    std::string again;
    ASSERT_TRUE(b.inst.saveState(&again));
    EXPECT_EQ(again, oneByte.data);
}

// A project saved on a machine with a decimal-comma locale opens with the same
// values elsewhere, and the other way round; texts use a point everywhere.
TEST(State, NumbersDoNotFollowTheHostLocale) {
    const auto setSome = [](Loaded& l) {
        host::InputEvents in;
        in.paramValue(1, 2.5);
        in.paramValue(15, 123.456);
        in.paramValue(17, -0.1);
        l.inst.params()->flush(l.p(), in.clap(), nullptr);
    };
    Loaded inC;
    setSome(inC);
    std::string savedInC;
    ASSERT_TRUE(inC.inst.saveState(&savedInC));

    // The comma locale stays in effect for the rest of this test. Saving, loading and text
    // conversion must all still produce and accept a decimal point.
    testutil::CommaLocale comma;
    TALVOR_REQUIRE_COMMA_LOCALE(comma);
    Loaded l;
    setSome(l);
    std::string savedInComma;
    ASSERT_TRUE(l.inst.saveState(&savedInComma));
    EXPECT_EQ(savedInComma, savedInC);  // byte for byte
    Loaded fromC;
    ASSERT_TRUE(fromC.inst.loadState(savedInC));
    for (clap_id id : {1u, 15u, 17u}) EXPECT_EQ(fromC.inst.value(id), inC.inst.value(id)) << id;
    EXPECT_EQ(l.inst.text(1, 2.5), "+2.5");
    EXPECT_EQ(l.inst.text(6, 5), "5.0 (250 Hz)");
    EXPECT_EQ(l.inst.text(15, 100), "100 mV (-20.8 dBu)");
    double v = 0;
    ASSERT_TRUE(l.inst.fromText(0, "7.5", &v));
    EXPECT_EQ(v, 7.5);
}

// Missing parameters take their defaults, and a state without key 19 (made
// before the automatic reference) keeps the fixed reference.
TEST(State, TolerantLoading) {
    struct Case { const char* text; clap_id id; double value; };
    const Case cases[] = {
        {"999=0\n", 0, 5}, {"999=0\n", 19, 1}, {"999=0\n", 16, 0},
        {"0=12\n", 0, 10}, {"0=nan\n1=1\n", 0, 5}, {"0=inf\n1=1\n", 0, 5}, {"0=-inf\n19=0", 0, 5},
        {"19=0\n", 19, 0}, {"1=3", 1, 3}, {"25=1\n0=2\n", 0, 2}, {"no equals sign\n0=7", 0, 7},
        {"=3\n1=1\n", 0, 5}, {"x=3\n1=1\n", 0, 5}, {" +4=2.5junk\n", 4, 2.5}, {"0=1\n0=9\n", 0, 9},
        {"-1=4\n1=1\n", 0, 5}, {"0=abc\n1=1\n", 0, 5}, {"99999999999999999999=1\n1=1\n", 0, 5},
    };
    for (const Case& c : cases) {
        Loaded l;
        ASSERT_TRUE(l.inst.loadState(c.text)) << c.text;
        EXPECT_EQ(l.inst.value(c.id), c.value) << "'" << c.text << "' param " << c.id;
    }
    // The input-reference peak: clamped to 1000, negatives read as 0; a
    // value that is no finite number leaves the peak an earlier line set.
    struct Peak { const char* text; const char* saved; };
    // The peak is written back out after loading. A negative peak becomes 0 and 2500 becomes 1000.
    // A NaN or infinite line keeps whatever an earlier 999 line set, or 0 if none did.
    for (Peak pk : {Peak{"999=2500", "999=1000\n"}, Peak{"999=-1", "999=0\n"}, Peak{"0=5\n999=nan", "999=0\n"},
                    Peak{"999=5\n999=nan", "999=5\n"}, Peak{"999=0.5\n999=inf\n999=-inf", "999=0.5\n"},
                    Peak{"999=0.25", "999=0.25\n"}}) {
        Loaded l;
        ASSERT_TRUE(l.inst.loadState(pk.text));
        std::string s;
        ASSERT_TRUE(l.inst.saveState(&s));
        EXPECT_NE(s.find(pk.saved), std::string::npos) << pk.text;
    }
}

TEST(State, FailuresChangeNothingOrLoadWhatArrived) {
    Loaded l;
    l.inst.setByFlush(0, 8);
    // Past the largest state (its settings and an impulse response's lines).
    std::string big((size_t(24) << 20) + 1, '\n');
    big.replace(0, 4, "0=1\n");
    EXPECT_FALSE(l.inst.loadState(big));
    EXPECT_EQ(l.inst.value(0), 8);
    std::string justRight = "0=2\n" + std::string((size_t(24) << 20) - 4, ' ');
    EXPECT_TRUE(l.inst.loadState(justRight));
    EXPECT_EQ(l.inst.value(0), 2);

    // The stream hands out three bytes per read and fails only after the data is spent. Loading
    // succeeds and applies everything that arrived.
    testutil::InputStream failing("0=3\n5=1\n", 3, true);  // read error after the data
    EXPECT_TRUE(l.inst.state()->load(l.p(), failing.clap()));
    EXPECT_EQ(l.inst.value(0), 3);
    EXPECT_EQ(l.inst.value(5), 1);

    // This output stream accepts ten bytes and then fails. Saving reports failure, and the ten
    // bytes already written stay written.
    testutil::OutputStream broken(SIZE_MAX, 10);
    EXPECT_FALSE(l.inst.state()->save(l.p(), broken.clap()));
    EXPECT_EQ(broken.data.size(), 10u);
    EXPECT_FALSE(l.inst.state()->save(l.p(), nullptr));
    EXPECT_FALSE(l.inst.state()->load(l.p(), nullptr));
}

// A stream that sets nothing (empty, text without a known key, only values
// that are no number) or that fails before its first byte is no state: the
// load fails and the player's settings stay as they were.
TEST(State, NothingToLoadIsRefusedAndChangesNothing) {
    Loaded l;
    l.inst.setByFlush(0, 8);
    l.inst.setByFlush(19, 0);
    // A loaded peak of 0.5 with the automatic reference makes the baseline differ from defaults,
    // so any partial change would show in `after`.
    ASSERT_TRUE(l.inst.loadState("999=0.5\n"));
    std::string before;
    ASSERT_TRUE(l.inst.saveState(&before));
    // Each text sets nothing valid. It has no key, unknown or out-of-range keys (-1 and 23), a
    // non-finite value, a comment-like line, or raw bytes with a NUL. Each is refused both as a
    // whole string and when fed one byte per read.
    const std::string texts[] = {"", "\n\n", "hello world", "x=3\n", "=3\n", "hello=world\n", "0=nan\n",
                                 "999=inf\n", "-1=4\n23=1\n", "# name: x\n", std::string("\0\xff=\x01", 4)};
    for (const std::string& text : texts) {
        EXPECT_FALSE(l.inst.loadState(text)) << "'" << text << "'";
        testutil::InputStream split(text, 1);
        EXPECT_FALSE(l.inst.state()->load(l.p(), split.clap())) << "'" << text << "'";
    }
    testutil::InputStream broken("", SIZE_MAX, true);  // fails at once
    EXPECT_FALSE(l.inst.state()->load(l.p(), broken.clap()));
    std::string after;
    ASSERT_TRUE(l.inst.saveState(&after));
    EXPECT_EQ(after, before);
}

TEST(State, LoadingAnotherFactorWhileActiveStartsTheRebuild) {
    Loaded l;
    ASSERT_TRUE(l.inst.activate(48000, 1, 128));
    // Loading a different oversampling factor while active starts the rebuild inside the load
    // itself.
    EXPECT_TRUE(l.inst.loadState("16=1\n"));
    EXPECT_TRUE(static_cast<Plugin*>(l.p()->plugin_data)->build.busy);  // without waiting for the host
    l.inst.deactivate();
}

TEST(Ports, DeclaredAndConfigured) {
    Loaded l;
    const auto* ports = l.inst.ext<clap_plugin_audio_ports_t>("clap.audio-ports");
    const auto* cap = l.inst.ext<clap_plugin_configurable_audio_ports_t>("clap.configurable-audio-ports/1");
    // There is one input port and one output port, both stereo by default.
    EXPECT_EQ(ports->count(l.p(), true), 1u);
    EXPECT_EQ(ports->count(l.p(), false), 1u);
    auto info = [&](bool input) {
        clap_audio_port_info_t i{};
        EXPECT_TRUE(ports->get(l.p(), 0, input, &i));
        return i;
    };
    EXPECT_STREQ(info(true).name, "Input");
    EXPECT_STREQ(info(false).name, "Output");
    EXPECT_EQ(info(true).flags, CLAP_AUDIO_PORT_IS_MAIN);
    EXPECT_EQ(info(true).channel_count, 2u);
    EXPECT_STREQ(info(true).port_type, "stereo");
    EXPECT_EQ(info(true).in_place_pair, CLAP_INVALID_ID);
    clap_audio_port_info_t untouched;
    std::memset(&untouched, 0x33, sizeof untouched);
    // An index past the single port fails and leaves every field of the caller's struct as it was.
    EXPECT_FALSE(ports->get(l.p(), 1, true, &untouched));
    EXPECT_EQ(untouched.channel_count, 0x33333333u);

    using Req = clap_audio_port_configuration_request_t;
    struct Case { Req req; bool ok; };
    // Only port index 0 is configurable. One or two channels are accepted, and a named type must
    // match the count (mono with 1, stereo with 2). Zero, three or mismatched channel counts are
    // refused.
    const Case cases[] = {{{true, 1, 2, nullptr, nullptr}, false}, {{true, 0, 2, "mono", nullptr}, false},
                          {{true, 0, 2, nullptr, nullptr}, true},  {{false, 0, 1, "mono", nullptr}, true},
                          {{true, 0, 3, nullptr, nullptr}, false}, {{true, 0, 1, "stereo", nullptr}, false},
                          {{true, 0, 0, nullptr, nullptr}, false}, {{false, 0, 2, "stereo", nullptr}, true}};
    for (const Case& c : cases) EXPECT_EQ(cap->can_apply_configuration(l.p(), &c.req, 1), c.ok);
    // An empty request list is accepted both by the check and by the apply.
    EXPECT_TRUE(cap->can_apply_configuration(l.p(), nullptr, 0));
    EXPECT_TRUE(cap->apply_configuration(l.p(), nullptr, 0));

    const Req mono{true, 0, 1, "mono", nullptr};
    // Applying a mono input changes only the input port; the output stays stereo.
    ASSERT_TRUE(cap->apply_configuration(l.p(), &mono, 1));
    EXPECT_EQ(info(true).channel_count, 1u);
    EXPECT_STREQ(info(true).port_type, "mono");
    EXPECT_EQ(info(false).channel_count, 2u);
    const Req mixed[2] = {{false, 0, 1, nullptr, nullptr}, {false, 1, 1, nullptr, nullptr}};
    // A list with one bad request is refused as a whole, so the valid first request is not applied
    // either.
    EXPECT_FALSE(cap->apply_configuration(l.p(), mixed, 2));
    EXPECT_EQ(info(false).channel_count, 2u);
    const Req twice[2] = {{false, 0, 1, nullptr, nullptr}, {false, 0, 2, "stereo", nullptr}};
    // For requests on the same port within one list, the last one decides.
    EXPECT_TRUE(cap->apply_configuration(l.p(), twice, 2));
    EXPECT_EQ(info(false).channel_count, 2u);  // the later request wins
}

TEST(Lifecycle, ProcessingBeforeActivationAndEmptyBlocks) {
    Loaded l;
    host::AudioBlock block(2, 2, 64);
    for (auto& c : block.out32) std::fill(c.begin(), c.end(), 0.5f);
    // Before activation, process still returns continue and writes silence over whatever the
    // output held.
    EXPECT_EQ(block.process(l.p(), 64), CLAP_PROCESS_CONTINUE);
    for (auto& c : block.out32)
        for (float v : c) ASSERT_EQ(v, 0.0f);
    host::InputEvents in;
    in.paramValue(0, 3);
    // A zero-frame block still applies its parameter events.
    EXPECT_EQ(block.process(l.p(), 0, &in), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(l.inst.value(0), 3);  // events are handled without audio

    // A rate of 0 or NaN refuses activation. After a deactivate, the instance can be activated
    // again at another rate.
    EXPECT_FALSE(l.inst.activate(0, 1, 64));  // no circuit exists at 0 Hz
    EXPECT_FALSE(l.inst.activate(std::nan(""), 1, 64));
    ASSERT_TRUE(l.inst.activate(44100, 1, 64));
    l.inst.deactivate();
    ASSERT_TRUE(l.inst.activate(96000, 1, 64));
}

TEST(State, GarbageNeverBreaksTheParameters) {
    std::mt19937 rng(2024);
    // The alphabet leans toward state syntax: digits, signs, exponent and "inf"/"nan" letters,
    // extra newlines and key 999. Odd rounds use raw bytes instead. Subtracting 1 from sizeof
    // leaves out the string's terminating NUL.
    const char alphabet[] = "0123456789=.-+eEinfa\n\n\n x999";
    for (int round = 0; round < 200; ++round) {
        std::string text(rng() % 600, ' ');
        for (char& c : text) c = round % 2 ? char(rng() % 256) : alphabet[rng() % (sizeof alphabet - 1)];
        Loaded l;
        std::string fresh;
        ASSERT_TRUE(l.inst.saveState(&fresh));
        const bool loaded = l.inst.loadState(text);
        clap_param_info_t info;
        for (uint32_t id = 0; id < 23; ++id) {
            ASSERT_TRUE(l.inst.params()->get_info(l.p(), id, &info));
            const double v = l.inst.value(id);
            // Whatever the text, every parameter stays within the range its info declares.
            ASSERT_TRUE(v >= info.min_value && v <= info.max_value) << id << " = " << v;
        }
        std::string saved;
        ASSERT_TRUE(l.inst.saveState(&saved));
        // A save always has 24 lines (23 parameters plus the peak), and a refused load must leave
        // the state exactly as a fresh instance saves it.
        EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 24);
        if (!loaded) {
            EXPECT_EQ(saved, fresh) << "a refused load changed the state";
        }
    }
}
