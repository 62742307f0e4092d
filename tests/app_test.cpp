// The standalone program's command line, keys and remembered files,
// without audio devices or a display.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config.h"
#include "controls.h"
#include "options.h"

namespace {

using app::BackendChoice;
using app::KeyAction;

// Parses a command line that must be accepted; a non-empty error fails the test and names how many
// arguments were given, and the options are returned as parseOptions left them.
app::Options parsed(const std::vector<std::string>& args) {
    app::Options o;
    const std::string error = app::parseOptions(args, &o);
    EXPECT_EQ(error, "") << args.size();
    return o;
}

// Every option is covered across two command lines, because JACK-only options such as --no-connect
// and --name contradict --alsa, and --rate and --block contradict --jack.
TEST(AppOptions, ReadsEveryOption) {
    const app::Options o = parsed({"--alsa", "--input", "hw:1", "--output", "hw:2", "--rate", "44100", "--block", "128",
                                   "--preset", "clean-di", "--plugin", "x.clap", "--no-gui"});
    EXPECT_EQ(o.backend, BackendChoice::Alsa);
    EXPECT_EQ(o.input, "hw:1");
    EXPECT_EQ(o.output, "hw:2");
    EXPECT_EQ(o.rate, 44100u);
    // rateGiven and blockGiven tell an explicit value apart from the default, which the empty
    // command line below leaves unset.
    EXPECT_TRUE(o.rateGiven);
    EXPECT_EQ(o.block, 128u);
    EXPECT_TRUE(o.blockGiven);
    EXPECT_EQ(o.preset, "clean-di");
    EXPECT_EQ(o.plugin, "x.clap");
    EXPECT_FALSE(o.gui);
    const app::Options j = parsed({"--jack", "--no-connect", "--name", "amp2", "--load-state", "a.talpreset"});
    EXPECT_EQ(j.backend, BackendChoice::Jack);
    EXPECT_FALSE(j.connect);
    EXPECT_EQ(j.clientName, "amp2");
    EXPECT_EQ(j.loadState, "a.talpreset");

    // With no arguments the defaults hold: automatic backend, connecting and the GUI on.
    const app::Options d = parsed({});
    EXPECT_EQ(d.backend, BackendChoice::Automatic);
    EXPECT_TRUE(d.connect);
    EXPECT_TRUE(d.gui);
    EXPECT_FALSE(d.rateGiven || d.blockGiven);
    EXPECT_TRUE(parsed({"-h"}).help);
}

// Bad values, and options that contradict each other or come twice (the
// last one would win without a word): refused, in one line that names them.
TEST(AppOptions, RefusesBadInputWithOneLine) {
    // Each case pairs a command line with a fragment its error must contain. For example, "48k",
    // "100" and "-48000" are all refused for --rate, and a 20-digit block size that would overflow
    // is refused like any other bad value.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--rate"}, "needs a value"}, {{"--rate", "48k"}, "--rate expects"}, {{"--rate", "100"}, "--rate expects"},
        {{"--rate", "-48000"}, "--rate expects"}, {{"--block", "0"}, "--block expects"},
        {{"--block", "100000"}, "--block expects"}, {{"--block", ""}, "--block expects"},
        {{"--block", "99999999999999999999"}, "--block expects"}, {{"--name", ""}, "--name needs"},
        {{"--preset"}, "needs a value"}, {{"--frobnicate"}, "unknown argument '--frobnicate'"},
        {{"extra"}, "unknown argument 'extra'"},
        {{"--jack", "--alsa"}, "--jack and --alsa contradict"},
        {{"--no-connect", "--connect"}, "--connect and --no-connect contradict"},
        {{"--preset", "clean-di", "--load-state", "a.talpreset"}, "--preset and --load-state contradict"},
        {{"--jack", "--rate", "44100"}, "--jack and --rate contradict"},
        {{"--block", "64", "--jack"}, "--jack and --block contradict"},
        {{"--alsa", "--name", "amp"}, "--alsa and --name contradict"},
        {{"--alsa", "--no-connect"}, "--alsa and --no-connect contradict"},
        {{"--preset", "clean-di", "--preset", "deep-dub"}, "option --preset is given twice"},
        {{"--jack", "--jack"}, "option --jack is given twice"},
    };
    for (const auto& [args, says] : cases) {
        app::Options o;
        // A sentinel value, so that a refused command line which wrote into the options before
        // failing is caught.
        o.clientName = "untouched";
        const std::string error = app::parseOptions(args, &o);
        EXPECT_NE(error.find(says), std::string::npos) << args[0] << ": " << error;
        // The error must be a single line, with no newline anywhere in it.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(o.clientName, "untouched") << "a refused command line changes nothing";
    }
}

// --preset 3 counts as the number keys and talvor-render --list count.
TEST(AppOptions, PresetNumbers) {
    // Only plain decimal digits that fit in uint32_t count as a number. "99999999999" is larger
    // than 4294967295, so it is refused like "3a", "-1" and the empty string.
    const std::vector<std::pair<std::string, std::optional<uint32_t>>> cases = {
        {"3", 3u}, {"10", 10u}, {"0", 0u}, {"clean-di", std::nullopt}, {"3a", std::nullopt},
        {"-1", std::nullopt}, {"", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& [value, number] : cases) EXPECT_EQ(app::presetNumber(value), number) << value;
}

TEST(AppOptions, HelpListsOptionsAndKeys) {
    // The usage text must name every option, the preset and save keys, and the word "latency".
    const std::string help = app::usageText();
    for (const char* word : {"--jack", "--alsa", "--input", "--output", "--connect", "--no-connect", "--rate", "--block",
                             "--preset", "--load-state", "--no-gui", "--help", "Page Down", "Ctrl+S", "latency"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST(AppKeys, CommandsOfKeys) {
    struct Case { unsigned long sym; bool ctrl; KeyAction action; size_t preset; };
    // The preset field is a zero-based index, so XK_1 gives 0, XK_9 gives 8 and XK_0 gives 9.
    // Keypad digits and keypad paging count too. Ctrl+S saves with or without shift, while a plain
    // s and Ctrl+1 do nothing.
    const Case cases[] = {
        {XK_Page_Down, false, KeyAction::NextPreset, 0}, {XK_Right, false, KeyAction::NextPreset, 0},
        {XK_Page_Up, false, KeyAction::PreviousPreset, 0}, {XK_KP_Page_Up, false, KeyAction::PreviousPreset, 0},
        {XK_1, false, KeyAction::PickPreset, 0}, {XK_9, false, KeyAction::PickPreset, 8},
        {XK_0, false, KeyAction::PickPreset, 9}, {XK_KP_3, false, KeyAction::PickPreset, 2},
        {XK_s, true, KeyAction::SaveSound, 0}, {XK_S, true, KeyAction::SaveSound, 0},
        {XK_q, true, KeyAction::Quit, 0}, {XK_s, false, KeyAction::Nothing, 0},
        {XK_1, true, KeyAction::Nothing, 0}, {XK_Escape, false, KeyAction::Nothing, 0},
    };
    for (const Case& c : cases) {
        const app::KeyCommand k = app::commandForKey(c.sym, c.ctrl);
        EXPECT_EQ(k.action, c.action) << c.sym;
        // The preset index is compared only for PickPreset, since no other action carries one.
        if (c.action == KeyAction::PickPreset) {
            EXPECT_EQ(k.preset, c.preset) << c.sym;
        }
    }
}

TEST(AppKeys, PresetSteppingWrapsAndIgnoresWhatIsNotThere) {
    // SIZE_MAX stands for "no preset", both as the current one and as the answer "change nothing".
    constexpr size_t none = static_cast<size_t>(-1);
    const app::KeyCommand next{KeyAction::NextPreset}, previous{KeyAction::PreviousPreset};
    // From no current preset, next goes to the first and previous to the last; at either end the
    // stepping wraps round (9 to 0, 0 to 9).
    EXPECT_EQ(app::presetAfter(next, none, 10), 0u);
    EXPECT_EQ(app::presetAfter(previous, none, 10), 9u);
    EXPECT_EQ(app::presetAfter(next, 9, 10), 0u);
    EXPECT_EQ(app::presetAfter(previous, 0, 10), 9u);
    EXPECT_EQ(app::presetAfter(next, 3, 10), 4u);
    EXPECT_EQ(app::presetAfter({KeyAction::PickPreset, 9}, 3, 10), 9u);
    // Picking index 9 out of 5 presets, stepping through an empty list, or any action other than a
    // preset command gives no preset.
    EXPECT_EQ(app::presetAfter({KeyAction::PickPreset, 9}, 3, 5), none);
    EXPECT_EQ(app::presetAfter(next, none, 0), none);
    EXPECT_EQ(app::presetAfter({KeyAction::SaveSound}, 2, 10), none);
}

TEST(AppConfig, FolderFollowsXdgThenHome) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // The previous values are kept so that the variables that were set before can be put back at
    // the end.
    const std::string savedXdg = xdg ? xdg : "", savedHome = home ? home : "";
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(app::configDir(), "/tmp/cfg/talvor-iii");
    // A relative XDG_CONFIG_HOME is ignored, so the folder falls back to $HOME/.config, just as
    // when the variable is unset.
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
    setenv("HOME", "/home/player", 1);
    EXPECT_EQ(app::configDir(), "/home/player/.config/talvor-iii");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(app::configDir(), "/home/player/.config/talvor-iii");
    if (xdg) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    if (home) setenv("HOME", savedHome.c_str(), 1);
}

TEST(AppConfig, PluginFromBesideTheProgramThenWhereClapHostsLook) {
    char tmpl[] = "/tmp/talvor-find-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    // Folder a stays empty, folder b and home/.clap each hold a plug-in, and beside.clap stands
    // for the file next to the program.
    ASSERT_TRUE(app::makeDirs(root + "/a") && app::makeDirs(root + "/b") && app::makeDirs(root + "/home/.clap"));
    for (const char* file : {"/b/talvor-iii.clap", "/home/.clap/talvor-iii.clap", "/beside.clap"})
        ASSERT_TRUE(app::writeFileAtomically(root + file, "x"));
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("CLAP_PATH", (root + "/a:" + root + "/b").c_str(), 1);
    // The order of search: the given path if it exists, then each CLAP_PATH entry in turn (a has
    // no plug-in, so b wins), then $HOME/.clap, then /usr/lib/clap.
    EXPECT_EQ(app::findPlugin(root + "/beside.clap"), root + "/beside.clap");
    EXPECT_EQ(app::findPlugin(root + "/gone.clap"), root + "/b/talvor-iii.clap");
    unsetenv("CLAP_PATH");
    EXPECT_EQ(app::findPlugin(root + "/gone.clap"), root + "/home/.clap/talvor-iii.clap");
    setenv("HOME", root.c_str(), 1);
    const std::string system = "/usr/lib/clap/talvor-iii.clap";
    // When no folder holds the plug-in, the given path comes back unchanged, unless this machine
    // has a readable system-wide copy.
    EXPECT_EQ(app::findPlugin(root + "/gone.clap"), access(system.c_str(), R_OK) == 0 ? system : root + "/gone.clap");
    if (home) setenv("HOME", savedHome.c_str(), 1);
    std::system(("rm -rf " + root).c_str());
}

TEST(AppConfig, FilesRoundTripAndWindowSizesParse) {
    char tmpl[] = "/tmp/talvor-app-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // A nested path, so that makeDirs must create each missing parent.
    const std::string dir = std::string(tmpl) + "/a/b";
    ASSERT_TRUE(app::makeDirs(dir));
    ASSERT_TRUE(app::writeFileAtomically(app::lastSoundPath(dir), "0=5\n"));
    // A second write replaces the first completely.
    ASSERT_TRUE(app::writeFileAtomically(app::lastSoundPath(dir), "0=7\n"));
    std::stringstream back;
    back << std::ifstream(app::lastSoundPath(dir)).rdbuf();
    EXPECT_EQ(back.str(), "0=7\n");
    // The temporary ".partial" file must not be left behind after a write.
    EXPECT_NE(access((app::lastSoundPath(dir) + ".partial").c_str(), F_OK), 0);
    // Writing does not create missing folders; it fails instead.
    EXPECT_FALSE(app::writeFileAtomically(dir + "/missing/x", "y"));

    // A file set aside keeps its bytes under a name beside it.
    ASSERT_TRUE(app::writeFileAtomically(dir + "/junk", "\x01junk"));
    // keepAside renames the file to ".unreadable" beside it and returns the new path. A second
    // call, with the file gone, returns "".
    EXPECT_EQ(app::keepAside(dir + "/junk"), dir + "/junk.unreadable");
    ASSERT_TRUE(app::readFile(dir + "/junk.unreadable", &back));
    EXPECT_EQ(back, "\x01junk");
    EXPECT_NE(access((dir + "/junk").c_str(), F_OK), 0);
    EXPECT_EQ(app::keepAside(dir + "/junk"), "");
    // makeDirs fails when a component of the path is a regular file.
    EXPECT_FALSE(app::makeDirs(app::lastSoundPath(dir) + "/under-a-file"));

    EXPECT_EQ(app::parseWindowWidth(app::formatWindowSize(1234, 611)), 1234u);
    // Empty, non-numeric, negative, zero and too-large sizes all parse as width 0.
    for (const char* bad : {"", "wide", "-5 3", "0 0", "999999999 1"}) EXPECT_EQ(app::parseWindowWidth(bad), 0u) << bad;

    // Only the folder prefix "/d/sound-" and the ".talpreset" suffix are fixed; the middle of the
    // name is not checked.
    const std::string saved = app::savedSoundPath("/d", 0);
    EXPECT_EQ(saved.rfind("/d/sound-", 0), 0u);
    EXPECT_EQ(saved.substr(saved.size() - 10), ".talpreset");
    std::system(("rm -rf " + std::string(tmpl)).c_str());
}

}  // namespace
