// The LV2 and VST3 plug-ins in Ardour 7, headless (tests/ardour/session.lua):
// inserted by id on a mono track, a factory preset loaded (LV2), two
// parameters set (one of them the oversampling, rebuilt while the engine
// runs), the session saved and reopened. The reopened plug-in has the
// setting the CLAP plug-in has after the same preset and parameters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
constexpr uint32_t kOutputLevel = 17, kOversampling = 16;
constexpr double kOutputValue = -7.5, kFourTimes = 1;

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

// The CLAP plug-in after the preset (if any) and the parameters: the expected setting.
std::map<uint32_t, double> clapSetting(const char* preset) {
    std::string error;
    auto lib = host::Library::open(TALVOR_CLAP_PATH, &error);
    host::Host h;
    host::Instance inst(*lib, h, lib->firstPluginId());
    if (preset) {
        const host::PresetIndex index = host::indexPresets(*lib);
        const host::PresetInfo* p = host::findPreset(index, preset);
        EXPECT_TRUE(p && host::loadPreset(inst, *p));
    }
    inst.setByFlush(kOutputLevel, kOutputValue);
    inst.setByFlush(kOversampling, kFourTimes);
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

// Both runs of the script; the output of the second (empty when the first failed).
std::string createAndReopen(const std::string& environment) {
    const std::string command = environment + " timeout 300 ardour7-lua '" TALVOR_ARDOUR_SCRIPT "' </dev/null 2>&1";
    const std::string created = run("TALVOR_STEP=create " + command);
    EXPECT_NE(created.find("\ndone"), std::string::npos) << created;
    if (created.find("\ndone") == std::string::npos) return "";
    const std::string out = run("TALVOR_STEP=reopen " + command);
    EXPECT_NE(out.find("\ndone"), std::string::npos) << out;
    EXPECT_NE(out.find("\nlatency 31\n"), std::string::npos) << out;
    return out;
}

// "value <n> <v>" of the reopened plug-in's n-th parameter.
double reopenedValue(const std::string& out, uint32_t n) {
    const std::string key = "\nvalue " + std::to_string(n) + " ";
    const size_t at = out.find(key);
    return at == std::string::npos ? NAN : std::stod(out.substr(at + key.size()));
}

fs::path scratch(const char* name) {
    const fs::path dir = fs::temp_directory_path() / (std::string("talvor-ardour-") + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    return dir;
}

TEST(Ardour, Lv2SessionKeepsTheFactoryPresetAndTheParameters) {
    const fs::path dir = scratch("lv2");
    const std::string out = createAndReopen("LV2_PATH='" TALVOR_LV2_DIR "' TALVOR_SESSION_DIR='" + dir.string() +
                                            "' TALVOR_PRESET='" + kPreset + "'");
    ASSERT_FALSE(out.empty());
    const std::map<uint32_t, double> expected = clapSetting(kPreset);
    for (uint32_t k = 0; k < 20; ++k)
        EXPECT_EQ(static_cast<float>(reopenedValue(out, k)), static_cast<float>(expected.at(k))) << "Ardour's port " << k;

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

// Ardour finds VST3 modules through its scanner's cache in the user's
// folders: a home of the test's own holds the module and the cache. The
// values come back through VST3's normalised parameters, which DPF converts
// in single precision.
TEST(Ardour, Vst3SessionKeepsItsParameters) {
    const fs::path home = scratch("vst3");
    fs::create_directories(home / ".vst3");
    fs::copy(TALVOR_VST3_BUNDLE, home / ".vst3/talvor-iii.vst3", fs::copy_options::recursive);
    // Ardour takes a cache only when it is newer than the module by its
    // clock's whole seconds: the copy is dated back.
    for (const auto& e : fs::recursive_directory_iterator(home / ".vst3"))
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::seconds(10));
    run("HOME='" + home.string() + "' LD_LIBRARY_PATH=/usr/lib/ardour7 '" TALVOR_VST3_SCANNER "' -f '" +
        (home / ".vst3/talvor-iii.vst3").string() + "' 2>&1");
    std::string uid;
    for (const auto& e : fs::recursive_directory_iterator(home / ".cache"))
        if (e.path().extension() == ".v3i") {
            std::ifstream f(e.path());
            std::stringstream ss;
            ss << f.rdbuf();
            const std::string xml = ss.str();
            const size_t at = xml.find("uid=\"");
            if (at != std::string::npos) uid = xml.substr(at + 5, xml.find('"', at + 5) - at - 5);
        }
    ASSERT_FALSE(uid.empty()) << "Ardour's scanner did not take the module";

    const std::string out = createAndReopen("HOME='" + home.string() + "' TALVOR_VST3_ID=" + uid +
                                            " TALVOR_SESSION_DIR='" + (home / "session").string() + "'");
    ASSERT_FALSE(out.empty());
    const std::map<uint32_t, double> expected = clapSetting(nullptr);
    for (uint32_t k = 0; k < 20; ++k)
        EXPECT_NEAR(reopenedValue(out, k), expected.at(k), 1e-6 * std::max(1.0, std::fabs(expected.at(k))))
            << "parameter " << k;
    fs::remove_all(home);
}

}  // namespace
