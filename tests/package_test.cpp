// The Debian package as a user gets it: unpacked with dpkg-deb, the plug-in
// loads from usr/lib/clap and finds its presets in usr/share, and the
// unpacked renderer finds the unpacked plug-in by itself. Debian's checker
// and the desktop's validators find nothing in it, and its manual pages are
// the programs' --help.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host.h"
#include "command_output.h"
#include "preset_index.h"

namespace fs = std::filesystem;

namespace {

const std::string kAppId = "com.vexmoor.talvor_iii";

struct Unpacked {
    fs::path root;
    Unpacked() {
        char tmpl[] = "/tmp/talvor-deb-XXXXXX";
        root = mkdtemp(tmpl);
    }
    ~Unpacked() { fs::remove_all(root); }
};

// The package's files under a folder of their own; empty when dpkg-deb fails.
fs::path unpack(const Unpacked& u) {
    int status = -1;
    commandOutput("dpkg-deb -x '" + std::string(TALVOR_DEB_PATH) + "' '" + u.root.string() + "'", &status);
    return status == 0 ? u.root / "usr" : fs::path();
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The lines of a checker's report that are findings ("E: ...", "W: ...",
// "I: ..."), one string.
std::string findings(const std::string& report) {
    std::istringstream in(report);
    std::string line, found;
    for (; std::getline(in, line);)
        if (line.size() > 2 && line[1] == ':' && std::string("EWIPX").find(line[0]) != std::string::npos) found += line + "\n";
    return found;
}

// Every long option a text names ("--plugin", "--no-gui", ...).
std::set<std::string> optionsIn(const std::string& text) {
    std::set<std::string> names;
    const std::regex option("--[a-z][a-z0-9-]*");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        names.insert(it->str());
    return names;
}

}  // namespace

TEST(Package, UnpacksToTheSystemLayoutAndRuns) {
    const std::string deb = TALVOR_DEB_PATH;
    ASSERT_TRUE(fs::exists(deb)) << deb << " is missing: run make package";
    Unpacked u;
    int status = -1;
    const fs::path usr = unpack(u);
    ASSERT_FALSE(usr.empty());
    const std::vector<std::string> files = {
        "lib/clap/talvor-iii.clap", "bin/talvor-iii", "bin/talvor-render", "bin/talvor-netlist",
        "share/doc/talvor-iii/README.md", "share/doc/talvor-iii/copyright", "share/doc/talvor-iii/changelog.gz",
        "lib/lv2/talvor-iii.lv2/manifest.ttl", "lib/lv2/talvor-iii.lv2/talvor-iii.ttl",
        "lib/lv2/talvor-iii.lv2/presets.ttl", "lib/lv2/talvor-iii.lv2/talvor-iii-lv2.so",
        "lib/vst3/talvor-iii.vst3/Contents/x86_64-linux/talvor-iii.so",
        "share/applications/" + kAppId + ".desktop", "share/metainfo/" + kAppId + ".metainfo.xml",
        "share/icons/hicolor/48x48/apps/talvor-iii.png", "share/icons/hicolor/256x256/apps/talvor-iii.png",
        "share/man/man1/talvor-iii.1.gz", "share/man/man1/talvor-render.1.gz", "share/man/man1/talvor-netlist.1.gz"};
    for (const std::string& file : files)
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

// lintian (pedantic), desktop-file-validate and appstreamcli (without the
// network: the screenshot's address is not fetched) report nothing at all.
TEST(Package, DebiansCheckerAndTheDesktopValidatorsFindNothing) {
    Unpacked u;
    const fs::path usr = unpack(u);
    ASSERT_FALSE(usr.empty());
    int status = -1;
    const std::string lintian =
        commandOutput("lintian --pedantic --display-info '" + std::string(TALVOR_DEB_PATH) + "' 2>&1", &status);
    const std::string found = findings(lintian);
    for (const char* severity : {"E:", "W:", "P:"}) EXPECT_EQ(found.find(severity), std::string::npos) << found;
    // Hardening notes are information only: the build's compiler flags are the project's own.
    std::istringstream notes(found);
    for (std::string line; std::getline(notes, line);)
        EXPECT_NE(line.find("hardening-no-"), std::string::npos) << line;

    const fs::path desktop = usr / "share/applications" / (kAppId + ".desktop");
    EXPECT_EQ(commandOutput("desktop-file-validate " + quoted(desktop) + " 2>&1", &status), "");
    EXPECT_EQ(status, 0);
    const std::string appstream = commandOutput(
        "appstreamcli validate --no-net --pedantic " + quoted(usr / "share/metainfo" / (kAppId + ".metainfo.xml")) + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << appstream;
    EXPECT_EQ(findings(appstream), "") << appstream;
}

// help2man makes each page from the program's --help at build time: every
// option the help names is on the page.
TEST(Package, ManualPagesAreTheProgramsHelp) {
    Unpacked u;
    const fs::path usr = unpack(u);
    ASSERT_FALSE(usr.empty());
    for (const char* program : {"talvor-iii", "talvor-render", "talvor-netlist"}) {
        int status = -1;
        const std::string help = commandOutput(quoted(usr / "bin" / program) + " --help", &status);
        EXPECT_EQ(status, 0) << program;
        const std::string page = commandOutput(
            "MANWIDTH=250 man -l " + quoted(usr / "share/man/man1" / (std::string(program) + ".1.gz")) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << page;
        EXPECT_NE(page.find(std::string(program) + " 1.12"), std::string::npos) << page;
        const std::set<std::string> options = optionsIn(help);
        EXPECT_GE(options.size(), 3u) << help;
        for (const std::string& option : options) EXPECT_NE(page.find(option), std::string::npos) << program << " " << option;
    }
}

// `make install` (the component "user"): the menu entry starts the program
// in the user's bin folder, beside its icon, metadata and manual page.
TEST(Package, UserInstallPutsTheProgramInTheMenu) {
    Unpacked staged;  // DESTDIR: the user's folders below it
    int status = -1;
    const std::string out = commandOutput("DESTDIR=" + quoted(staged.root) + " '" CMAKE_COMMAND "' --install '" TALVOR_BUILD_DIR
                                          "' --component user 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    const fs::path bin = staged.root.string() + TALVOR_USER_BIN_DIR, data = staged.root.string() + TALVOR_USER_DATA_DIR;
    for (const fs::path& file : {bin / "talvor-iii", data / "applications" / (kAppId + ".desktop"),
                                 data / "metainfo" / (kAppId + ".metainfo.xml"), data / "icons/hicolor/64x64/apps/talvor-iii.png",
                                 data / "man/man1/talvor-iii.1.gz"})
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    const fs::path desktop = data / "applications" / (kAppId + ".desktop");
    EXPECT_EQ(commandOutput("desktop-file-validate " + quoted(desktop) + " 2>&1", &status), "");
    const std::string entry = commandOutput("cat " + quoted(desktop));
    EXPECT_NE(entry.find("\nExec=\"" TALVOR_USER_BIN_DIR "/talvor-iii\"\n"), std::string::npos) << entry;
}
