// The LV2 plug-in in Ardour 7, headless (tests/ardour/lv2_session.lua):
// inserted by its URI on a mono track, a factory preset loaded, a parameter
// set, the session saved and reopened. The reopened plug-in has the
// setting the CLAP plug-in has after the same preset and parameter, both in
// Ardour's record of its ports and in the instance's own saved state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "host.h"
#include "preset_index.h"

namespace fs = std::filesystem;

namespace {

constexpr char kPreset[] = "Deep Dub";
constexpr uint32_t kOutputLevel = 17;
constexpr double kOutputValue = -7.5;

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);  // Ardour's exit status after the script is its own affair
    return out;
}

// The CLAP plug-in after the preset and the parameter: the expected setting.
std::map<uint32_t, double> clapSetting() {
    std::string error;
    auto lib = host::Library::open(TALVOR_CLAP_PATH, &error);
    host::Host h;
    host::Instance inst(*lib, h, lib->firstPluginId());
    const host::PresetIndex index = host::indexPresets(*lib);
    const host::PresetInfo* p = host::findPreset(index, kPreset);
    EXPECT_TRUE(p && host::loadPreset(inst, *p));
    inst.setByFlush(kOutputLevel, kOutputValue);
    std::map<uint32_t, double> v;
    for (uint32_t k = 0; k < 20; ++k) v[k] = inst.value(k);
    return v;
}

// The state text in the newest LV2 state Ardour saved for the plug-in.
std::string savedStateText(const fs::path& session) {
    fs::path newest;
    for (const auto& e : fs::recursive_directory_iterator(session / "plugins"))
        if (e.path().filename() == "state.ttl" &&
            (newest.empty() || fs::last_write_time(e.path()) >= fs::last_write_time(newest)))
            newest = e.path();
    std::ifstream f(newest);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string ttl = ss.str();
    const size_t open = ttl.find("<urn:vexmoor:talvor-iii#state> \"\"\"");
    if (open == std::string::npos) return "";
    const size_t start = ttl.find("\"\"\"", open) + 3;
    return ttl.substr(start, ttl.find("\"\"\"", start) - start);
}

TEST(Ardour, Lv2SessionKeepsTheFactoryPresetAndTheParameter) {
    const fs::path dir = fs::temp_directory_path() / ("talvor-ardour-" + std::to_string(getpid()));
    fs::remove_all(dir);
    const std::string command = "LV2_PATH='" TALVOR_LV2_DIR "' TALVOR_SESSION_DIR='" + dir.string() +
                                "' TALVOR_PRESET='" + kPreset + "' timeout 300 ardour7-lua '" TALVOR_ARDOUR_SCRIPT
                                "' </dev/null 2>&1";
    const std::string created = run("TALVOR_STEP=create " + command);
    ASSERT_NE(created.find("\ndone"), std::string::npos) << created;
    const std::string out = run("TALVOR_STEP=reopen " + command);
    ASSERT_NE(out.find("\ndone"), std::string::npos) << out;
    EXPECT_NE(out.find("\nlatency 31\n"), std::string::npos) << out;

    const std::map<uint32_t, double> expected = clapSetting();
    for (uint32_t k = 0; k < 20; ++k) {
        const std::string key = "\nvalue " + std::to_string(k) + " ";
        const size_t at = out.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        const float ardour = std::stof(out.substr(at + key.size()));
        EXPECT_EQ(ardour, static_cast<float>(expected.at(k))) << "Ardour's port " << k;
    }

    const std::string text = savedStateText(dir);
    ASSERT_FALSE(text.empty()) << "no state of the plug-in in " << dir;
    std::string error;
    auto lib = host::Library::open(TALVOR_CLAP_PATH, &error);
    host::Host h;
    host::Instance inst(*lib, h, lib->firstPluginId());
    ASSERT_TRUE(inst.loadState(text));
    for (uint32_t k = 0; k < 20; ++k) EXPECT_EQ(inst.value(k), expected.at(k)) << "the instance's parameter " << k;
    fs::remove_all(dir);
}

}  // namespace
