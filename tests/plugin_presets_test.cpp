// Factory presets: the files, their discovery through the preset-discovery
// factory and loading through the preset-load extension (both as host/ sees
// them), and how each one sounds through the plug-in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "clap_compat.h"
#include "plugin.h"
#include "plugin_fixture.h"
#include "preset_index.h"
#include "presets.h"
#include "testsignal.h"

namespace fs = std::filesystem;
using testutil::Loaded;

namespace {

constexpr char kFactoryId[] = "clap.preset-discovery-factory/2";
constexpr char kFactoryDraftId[] = "clap.preset-discovery-factory/draft-2";

// A prefix laid out as an installation: lib/clap/talvor-iii.clap and
// share/talvor-iii/presets with the source tree's preset files.
struct InstalledLayout {
    fs::path root, clap, presets;
    explicit InstalledLayout(bool withPresets = true) {
        char tmpl[] = "/tmp/talvor-layout-XXXXXX";
        root = mkdtemp(tmpl);
        clap = root / "lib/clap/talvor-iii.clap";
        presets = root / "share/talvor-iii/presets";
        fs::create_directories(clap.parent_path());
        fs::create_directories(presets);
        fs::copy_file(TALVOR_CLAP_PATH, clap);
        if (!withPresets) return;
        for (const auto& e : fs::directory_iterator(TALVOR_PRESET_DIR)) fs::copy_file(e.path(), presets / e.path().filename());
    }
    ~InstalledLayout() { fs::remove_all(root); }
};

Preset bundled(const std::string& key) {
    Preset p;
    EXPECT_TRUE(bundledPreset(key, &p)) << key;
    return p;
}

struct Render {
    double rms = 0, peak = 0;
    double watts = 0;  // largest power-amp peak the meters published
    std::vector<float> out;
};

// The built-in bass line through a preset, 48 kHz in blocks of 512; the
// first half second (the input reference learning the level) is left out of
// the level figures. The meters are read through the instance record.
Render render(const std::string& key, std::initializer_list<std::pair<clap_id, double>> changes = {}) {
    Loaded l;
    const host::PresetIndex index = host::indexPresets(testutil::plugin());
    const host::PresetInfo* preset = host::findPreset(index, key);
    EXPECT_TRUE(preset && host::loadPreset(l.inst, *preset)) << key;
    for (const auto& [id, value] : changes) l.inst.setByFlush(id, value);
    const double rate = 48000;
    const uint32_t block = 512;
    EXPECT_TRUE(l.inst.activate(rate, 1, block));
    EXPECT_TRUE(l.inst.startProcessing());
    const std::vector<float> in = tal::bassRiff(rate, 2.5, 0.5);
    host::AudioBlock b(1, 1, block);
    Render r;
    for (size_t at = 0; at + block <= in.size(); at += block) {
        std::copy(in.begin() + long(at), in.begin() + long(at + block), b.in32[0].begin());
        b.process(l.p(), block);
        const auto& meters = static_cast<Plugin*>(l.p()->plugin_data)->shared.meters;
        r.watts = std::max(r.watts, meters[std::size(meters) - 1].load());  // the last: power-amp watts
        if (at >= size_t(rate / 2)) r.out.insert(r.out.end(), b.out32[0].begin(), b.out32[0].end());
    }
    l.inst.deactivate();
    double sum = 0;
    for (float v : r.out) {
        sum += double(v) * v;
        r.peak = std::max(r.peak, double(std::fabs(v)));
    }
    r.rms = std::sqrt(sum / double(r.out.size()));
    return r;
}

double db(double x) { return 20 * std::log10(x); }

}  // namespace

TEST(Presets, FilesAreCompleteStatesWithNameAndDescription) {
    const auto& all = bundledPresets();
    EXPECT_GE(all.size(), 8u);
    std::set<std::string> names;
    for (const BundledPreset& b : all) {
        Preset p;
        std::string error;
        ASSERT_TRUE(parsePreset(b.key, b.text, &p, &error)) << error;
        EXPECT_TRUE(names.insert(p.name).second) << p.name;
        EXPECT_FALSE(p.description.empty()) << b.key;
        // A comment line with '=' would be read as parameter 0; every
        // parameter is written, so the file also loads as a saved state.
        std::set<long> keys;
        std::istringstream lines(b.text);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind('#', 0) == 0)
                EXPECT_EQ(line.find('='), std::string::npos) << b.key << ": " << line;
            else
                keys.insert(std::strtol(line.c_str(), nullptr, 10));
        }
        EXPECT_EQ(keys.size(), size_t(kParamCount)) << b.key;
        EXPECT_EQ(*keys.rbegin(), kParamCount - 1) << b.key;
        EXPECT_EQ(p.values.params[kInputReference], 0) << b.key;  // the automatic reference
    }
    Preset p;
    std::string error;
    EXPECT_FALSE(parsePreset("nameless", "# description: x\n0=3\n", &p, &error));
    EXPECT_NE(error.find("nameless"), std::string::npos);
    EXPECT_FALSE(parsePreset("empty", "# name: Empty\n# description: sets nothing\n", &p, &error));
    EXPECT_NE(error.find("empty"), std::string::npos);
}

// Run from the build tree there is no installed folder: the provider offers
// the compiled-in presets, each under its load key.
TEST(Presets, DiscoveredThroughBothFactoryIds) {
    for (const char* id : {kFactoryId, kFactoryDraftId}) {
        const host::PresetIndex ix = host::indexPresets(testutil::plugin(), id);
        EXPECT_EQ(ix.factoryId, id);
        EXPECT_TRUE(ix.errors.empty()) << ix.errors.front();
        ASSERT_EQ(ix.providerIds.size(), 1u);
        EXPECT_EQ(ix.extensions, std::vector<std::string>{"talpreset"});
        ASSERT_EQ(ix.locations.size(), 1u);
        EXPECT_EQ(ix.locations[0].kind, talclap::kPresetLocationPlugin);
        EXPECT_EQ(ix.locations[0].flags, talclap::kPresetIsFactoryContent);
        ASSERT_EQ(ix.presets.size(), bundledPresets().size());
        for (const host::PresetInfo& p : ix.presets) {
            ASSERT_TRUE(p.hasLoadKey);
            const Preset want = bundled(p.loadKey);
            EXPECT_EQ(p.name, want.name);
            EXPECT_EQ(p.description, want.description);
            EXPECT_EQ(p.pluginIds, std::vector<std::string>{std::string("clap:") + testutil::kPluginId});
            EXPECT_EQ(p.flags, talclap::kPresetIsFactoryContent);
        }
    }
    const clap_plugin_entry_t* entry = testutil::plugin().entry();
    EXPECT_EQ(entry->get_factory("clap.preset-discovery-factory"), nullptr);
    const auto* f = static_cast<const clap_preset_discovery_factory_t*>(entry->get_factory(kFactoryId));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->get_descriptor(f, 1), nullptr);
    const clap_preset_discovery_provider_descriptor_t* d = f->get_descriptor(f, 0);
    clap_preset_discovery_indexer_t ix{};
    EXPECT_EQ(f->create(f, &ix, "com.vexmoor.other"), nullptr);
    EXPECT_EQ(f->create(f, nullptr, d->id), nullptr);
    const clap_preset_discovery_provider_t* provider = f->create(f, &ix, d->id);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->desc, d);
    EXPECT_FALSE(provider->init(provider));  // an indexer without callbacks
    EXPECT_FALSE(provider->get_metadata(provider, talclap::kPresetLocationFile, nullptr, nullptr));
    provider->destroy(provider);
}

TEST(Presets, InstalledFolderIsAFileLocationAndBadFilesAreReported) {
    InstalledLayout layout;
    std::string error;
    auto lib = host::Library::open(layout.clap, &error);
    ASSERT_TRUE(lib) << error;
    host::PresetIndex ix = host::indexPresets(*lib);
    EXPECT_TRUE(ix.errors.empty()) << ix.errors.front();
    ASSERT_EQ(ix.locations.size(), 1u);
    EXPECT_EQ(ix.locations[0].kind, talclap::kPresetLocationFile);
    EXPECT_EQ(fs::path(ix.locations[0].location), fs::canonical(layout.presets));
    ASSERT_EQ(ix.presets.size(), bundledPresets().size());
    for (const host::PresetInfo& p : ix.presets) {
        EXPECT_FALSE(p.hasLoadKey);
        EXPECT_EQ(fs::path(p.location).parent_path(), fs::canonical(layout.presets));
    }
    host::Host h;
    host::Instance inst(*lib, h, testutil::kPluginId);
    const host::PresetInfo* growl = host::findPreset(ix, "Overdriven Growl");
    ASSERT_NE(growl, nullptr);
    EXPECT_TRUE(host::loadPreset(inst, *growl));
    EXPECT_EQ(inst.value(kVolume), bundled("overdriven-growl").values.params[kVolume]);

    std::ofstream(layout.presets / "nameless.talpreset") << "0=1\n";
    ix = host::indexPresets(*lib);
    EXPECT_EQ(ix.presets.size(), bundledPresets().size());
    ASSERT_EQ(ix.errors.size(), 2u);  // the receiver's on_error and the failed get_metadata
    EXPECT_NE(ix.errors[0].find("nameless"), std::string::npos);
}

// A FIFO or a device named like a preset is skipped with an error, never
// read: discovery and loading on the host's main thread cannot block. (A
// discovery that blocks anyway is released by opening the FIFO for writing.)
TEST(Presets, OnlyRegularFilesAreRead) {
    InstalledLayout layout;
    const fs::path fifo = layout.presets / "stuck.talpreset";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", layout.presets / "zeros.talpreset");
    std::string error;
    auto lib = host::Library::open(layout.clap, &error);
    ASSERT_TRUE(lib) << error;
    auto indexing = std::async(std::launch::async, [&] { return host::indexPresets(*lib); });
    if (indexing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "discovery blocked on the FIFO";
        close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    const host::PresetIndex ix = indexing.get();
    EXPECT_EQ(ix.presets.size(), bundledPresets().size());
    std::string errors;
    for (const std::string& e : ix.errors) errors += e + "\n";
    EXPECT_NE(errors.find("stuck.talpreset is not a regular file"), std::string::npos) << errors;
    EXPECT_NE(errors.find("zeros.talpreset is not a regular file"), std::string::npos) << errors;

    host::Host h;
    host::Instance inst(*lib, h, testutil::kPluginId);
    const auto* ext = inst.ext<clap_plugin_preset_load_t>("clap.preset-load/2");
    auto loading = std::async(std::launch::async,
                              [&] { return ext->from_location(inst.plugin(), talclap::kPresetLocationFile, fifo.c_str(), nullptr); });
    if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "loading blocked on the FIFO";
        close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_FALSE(loading.get());
}

// A folder that yields no preset (empty, or only broken files) is as good
// as none: the compiled-in presets are offered.
TEST(Presets, AFolderWithoutPresetsFallsBackToTheCompiledInOnes) {
    for (bool broken : {false, true}) {
        InstalledLayout layout(false);
        if (broken) {
            std::ofstream(layout.presets / "nameless.talpreset") << "0=1\n";
            std::ofstream(layout.presets / "empty.talpreset");
            std::ofstream(layout.presets / "readme.txt") << "# name: Not a preset\n0=1\n";
        }
        std::string error;
        auto lib = host::Library::open(layout.clap, &error);
        ASSERT_TRUE(lib) << error;
        const host::PresetIndex ix = host::indexPresets(*lib);
        ASSERT_EQ(ix.locations.size(), 1u);
        EXPECT_EQ(ix.locations[0].kind, talclap::kPresetLocationPlugin) << (broken ? "broken files" : "empty");
        EXPECT_EQ(ix.presets.size(), bundledPresets().size());
        EXPECT_TRUE(ix.errors.empty()) << ix.errors.front();
    }
}

TEST(Presets, LoadingSetsTheSoundAndKeepsTheInputCalibration) {
    Loaded l;
    l.inst.setByFlush(kInstrumentLevel, 250);
    l.inst.setByFlush(kInputReference, 1);
    const host::PresetIndex ix = host::indexPresets(testutil::plugin());
    for (const host::PresetInfo& p : ix.presets) {
        const int rescans = l.host.rescans;
        ASSERT_TRUE(host::loadPreset(l.inst, p)) << p.name;
        EXPECT_EQ(l.host.rescans, rescans + 1);  // the host shows the new values
        const Preset want = bundled(p.loadKey);
        for (int id = 0; id < kParamCount; ++id) {
            if (presetKeepsParam(id)) continue;
            EXPECT_EQ(l.inst.value(id), want.values.params[id]) << p.name << " " << id;
        }
        EXPECT_EQ(l.inst.value(kInstrumentLevel), 250);
        EXPECT_EQ(l.inst.value(kInputReference), 1);
    }
    const auto* ext = l.inst.ext<clap_plugin_preset_load_t>("clap.preset-load/2");
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(l.inst.ext<clap_plugin_preset_load_t>("clap.preset-load.draft/2"), ext);
    struct Refused { uint32_t kind; const char* location; const char* key; };
    const double volume = l.inst.value(kVolume);
    for (Refused r : {Refused{1, nullptr, "no-such-preset"}, Refused{1, nullptr, nullptr}, Refused{0, nullptr, nullptr},
                      Refused{0, "/nonexistent/x.talpreset", nullptr}, Refused{7, nullptr, "clean-di"}})
        EXPECT_FALSE(ext->from_location(l.p(), r.kind, r.location, r.key)) << r.kind;
    EXPECT_EQ(l.inst.value(kVolume), volume);
}

TEST(Presets, LoadingAnotherFactorWhileActiveAsksForARebuild) {
    Loaded l;
    ASSERT_TRUE(l.inst.activate(48000, 1, 128));
    const host::PresetIndex ix = host::indexPresets(testutil::plugin());
    ASSERT_TRUE(host::loadPreset(l.inst, *host::findPreset(ix, "overdriven-growl")));  // 4x oversampling
    EXPECT_EQ(l.host.callbackRequests, 1);
    l.inst.deactivate();
}

// Each preset renders the bass line audibly, within 4 dB of the clean
// preset's loudness and clear of full scale; only the presets meant to drive
// the power amp into clipping take it past its knee (37 V into 8 ohm).
TEST(Presets, EachSoundsAsDescribed) {
    struct Case { const char* key; bool clips; };
    const Case cases[] = {{"clean-di", false},     {"warm-vintage", false}, {"bright-slap", false},
                          {"mid-scoop", false},    {"overdriven-growl", true}, {"solo-boost", false},
                          {"deep-dub", false},     {"punchy-rock", true},   {"round-jazz", false},
                          {"pick-attack", false},  {"vintage-rig", false},  {"rock-stack", true},
                          {"studio-blend", false}};
    ASSERT_EQ(std::size(cases), bundledPresets().size());
    const double kneeWatts = 0.5 * 37.0 * 37.0 / 8.0;
    const double cleanDb = db(render("clean-di").rms);
    for (const Case& c : cases) {
        const Render r = render(c.key);
        EXPECT_NEAR(db(r.rms), cleanDb, 4.0) << c.key;
        EXPECT_LT(db(r.peak), -5.0) << c.key;
        EXPECT_EQ(r.watts > kneeWatts, c.clips) << c.key << ": " << r.watts << " W at the peak";
    }
    // The solo boost: EQ 2's foot switch lifts the level by a few dB.
    const double boost = db(render("solo-boost", {{kEq2On, 1}}).rms) - db(render("solo-boost").rms);
    EXPECT_GT(boost, 3.0);
    EXPECT_LT(boost, 7.0);
}
