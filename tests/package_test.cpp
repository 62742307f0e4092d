// The Debian package as a user gets it: unpacked with dpkg-deb, the plug-in
// loads from usr/lib/clap and finds its presets in usr/share, and the
// unpacked renderer finds the unpacked plug-in by itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host.h"
#include "command_output.h"
#include "preset_index.h"

namespace fs = std::filesystem;

namespace {

struct Unpacked {
    fs::path root;
    Unpacked() {
        char tmpl[] = "/tmp/talvor-deb-XXXXXX";
        root = mkdtemp(tmpl);
    }
    ~Unpacked() { fs::remove_all(root); }
};

}  // namespace

TEST(Package, UnpacksToTheSystemLayoutAndRuns) {
    const std::string deb = TALVOR_DEB_PATH;
    ASSERT_TRUE(fs::exists(deb)) << deb << " is missing: run make package";
    Unpacked u;
    int status = -1;
    commandOutput("dpkg-deb -x '" + deb + "' '" + u.root.string() + "'", &status);
    ASSERT_EQ(status, 0);
    const fs::path usr = u.root / "usr";
    for (const char* file : {"lib/clap/talvor-iii.clap", "bin/talvor-iii", "bin/talvor-render", "bin/talvor-netlist",
                             "share/doc/talvor-iii/README.md", "share/doc/talvor-iii/copyright",
                             "lib/lv2/talvor-iii.lv2/manifest.ttl", "lib/lv2/talvor-iii.lv2/talvor-iii.ttl",
                             "lib/lv2/talvor-iii.lv2/presets.ttl", "lib/lv2/talvor-iii.lv2/talvor-iii-lv2.so",
                             "lib/vst3/talvor-iii.vst3/Contents/x86_64-linux/talvor-iii.so"})
        EXPECT_TRUE(fs::is_regular_file(usr / file)) << file;
    const std::string lv2 = commandOutput("LV2_PATH='" + (usr / "lib/lv2").string() + "' lv2info urn:vexmoor:talvor-iii:stereo", &status);
    EXPECT_EQ(status, 0) << lv2;
    EXPECT_NE(lv2.find("Warm Vintage"), std::string::npos) << lv2;
    size_t presetFiles = 0;
    for (const auto& e : fs::directory_iterator(usr / "share/talvor-iii/presets"))
        presetFiles += e.path().extension() == ".talpreset";
    EXPECT_GE(presetFiles, 8u);

    // Dependencies computed from the binaries' shared libraries.
    const std::string depends = commandOutput("dpkg-deb -f '" + deb + "' Depends", &status);
    for (const char* lib : {"libc6", "libstdc++6", "libsndfile1", "libjack", "libasound2", "libdbus-1-3"})
        EXPECT_NE(depends.find(lib), std::string::npos) << depends;

    std::string error;
    auto lib = host::Library::open((usr / "lib/clap/talvor-iii.clap").string(), &error);
    ASSERT_TRUE(lib) << error;
    host::Host h;
    host::Instance inst(*lib, h, lib->firstPluginId());
    ASSERT_TRUE(inst.valid());
    const host::PresetIndex ix = host::indexPresets(*lib);
    ASSERT_EQ(ix.locations.size(), 1u);
    EXPECT_EQ(fs::path(ix.locations[0].location), fs::canonical(usr / "share/talvor-iii/presets"));
    EXPECT_EQ(ix.presets.size(), presetFiles);
    const host::PresetInfo* clean = host::findPreset(ix, "clean-di");
    ASSERT_NE(clean, nullptr);
    EXPECT_TRUE(host::loadPreset(inst, *clean));

    const std::string listing = commandOutput("'" + (usr / "bin/talvor-render").string() + "' --list", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(listing.find("Korvel Talvor-III Bass Amp"), std::string::npos) << listing;
    EXPECT_NE(listing.find(clean->name), std::string::npos) << listing;

    // The standalone program finds the packaged plug-in and its presets;
    // with no JACK server of that name and no such ALSA device it stops
    // at the audio, after loading the preset.
    const std::string standalone = commandOutput("JACK_DEFAULT_SERVER=talvor-package-test-none XDG_CONFIG_HOME='" + u.root.string() +
                                           "' '" + (usr / "bin/talvor-iii").string() +
                                           "' --no-gui --preset clean-di --input no_such_device 2>&1",
                                       &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(standalone.find("no audio backend"), std::string::npos) << standalone;
}
