// The LV2 and VST3 plug-ins in Ardour 7, headless (tests/ardour/session.lua):
// inserted by id on a mono track, a factory preset loaded (LV2), two
// parameters set (one of them the oversampling, rebuilt while the engine
// runs), the session saved and reopened. The reopened plug-in has the
// setting the CLAP plug-in has after the same preset and parameters, and
// Ardour's export of the demo bass line is what talvor-render renders.
#include <gtest/gtest.h>
#include <sndfile.h>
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
#include <vector>

#include "host.h"
#include "preset_index.h"
#include "audio_files.h"
#include "command_output.h"
#include "testsignal.h"

namespace fs = std::filesystem;

namespace {

constexpr char kPreset[] = "Deep Dub";
constexpr uint32_t kOutputLevel = 17, kOversampling = 16;
constexpr double kOutputValue = -7.5, kFourTimes = 1;
constexpr int kRate = 48000;  // the session's rate, create_session in the script

// Ardour's exit status after the script is its own affair.
std::string run(const std::string& cmd) { return commandOutput(cmd); }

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

using testaudio::Channels;

// Text with the first `from` after `at` replaced by `to`; unchanged when absent.
std::string replaceFirst(std::string text, const std::string& from, const std::string& to, size_t at = 0) {
    const size_t pos = text.find(from, at);
    return pos == std::string::npos ? text : text.replace(pos, from.size(), to);
}

// The bass line as a region at the start of the track's playlist, with the
// session range around it, written into the saved session. Headless Ardour
// has no importer (that is the editor's), so the session file gets what an
// import would have added: the file in the session's interchange folder, its
// source, the region and the range. Times are Ardour's superclock ticks.
void placeBassLine(const fs::path& session, const std::vector<float>& line) {
    fs::path audio;
    for (const auto& e : fs::directory_iterator(session / "interchange")) audio = e.path() / "audiofiles";
    ASSERT_FALSE(audio.empty()) << "no interchange folder in " << session;
    ASSERT_TRUE(testaudio::write((audio / "bass.wav").string(), {line}, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT));

    const std::string length = "a" + std::to_string(line.size() * (282240000 / kRate));
    auto region = [&](const char* id, bool wholeFile) {
        return std::string("<Region name=\"bass\" muted=\"0\" opaque=\"1\" locked=\"0\" video-locked=\"0\" automatic=\"0\" "
                           "whole-file=\"") + (wholeFile ? "1" : "0") +
               "\" import=\"0\" external=\"0\" hidden=\"0\" position-locked=\"0\" start=\"a0\" length=\"" + length +
               "@a0\" position=\"a0\" sync-position=\"a0\" ancestral-start=\"a0\" ancestral-length=\"a0@a0\" stretch=\"1\" "
               "shift=\"1\" layering-index=\"0\" envelope-active=\"0\" default-fade-in=\"0\" default-fade-out=\"0\" "
               "fade-in-active=\"0\" fade-out-active=\"0\" scale-amplitude=\"1\" id=\"" + id +
               "\" type=\"audio\" first-edit=\"nothing\" source-0=\"90001\" master-source-0=\"90001\" channels=\"1\"/>";
    };
    const fs::path file = session / "talvor.ardour";
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string xml = ss.str();
    const size_t playlist = xml.find("<Playlist ");
    ASSERT_NE(playlist, std::string::npos) << "no playlist in " << file;
    xml = replaceFirst(xml, "/>", ">" + region("90003", false) + "</Playlist>", playlist);
    xml = replaceFirst(xml, "<Sources/>",
                       "<Sources><Source name=\"bass.wav\" type=\"audio\" flags=\"\" id=\"90001\" captured-for=\"\" "
                       "take-id=\"\" channel=\"0\" origin=\"\" natural-position=\"a0\"/></Sources>");
    xml = replaceFirst(xml, "<Regions/>", "<Regions>" + region("90002", true) + "</Regions>");
    xml = replaceFirst(xml, "<Locations/>",
                       "<Locations><Location id=\"90004\" name=\"session\" start=\"a0\" end=\"" + length +
                       "\" flags=\"IsSessionRange\" locked=\"0\" timestamp=\"0\" cue=\"0\"/></Locations>");
    std::ofstream(file) << xml;
}

// The session's export (master bus, 32-bit float) against talvor-render
// with the same preset and parameters, its output lined up with the input as
// Ardour's latency compensation lines up the track; at most `tolerance` apart
// (full scale 1).
void expectExportIsTheRendering(const std::string& environment, const fs::path& session, const char* preset,
                                double tolerance) {
    const std::vector<float> line = tal::bassRiff(kRate, 3, 0.5);
    placeBassLine(session, line);
    const fs::path dry = session / "dry.wav", ref = session / "ref.wav", exported = session / "export.wav";
    ASSERT_TRUE(testaudio::write(dry.string(), {line}, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    std::string render = "'" TALVOR_RENDER_PATH "' --quiet --compensate-latency";
    if (preset) render += std::string(" --preset '") + preset + "'";
    render += " --set 'Output level (dB)=" + std::to_string(kOutputValue) + "' --set 'Oversampling (distortion)=" +
              std::to_string(kFourTimes) + "' '" + dry.string() + "' '" + ref.string() + "' 2>&1";
    const std::string r = run(render);
    const std::string e = run(environment + " timeout 300 ardour7-export -b float -o '" + exported.string() + "' '" +
                              session.string() + "' talvor </dev/null 2>&1");
    const Channels expected = testaudio::read(ref.string()), actual = testaudio::read(exported.string());
    ASSERT_EQ(expected.size(), 1u) << r;
    ASSERT_EQ(actual.size(), 2u) << e;  // the master bus; the mono track feeds its first input
    ASSERT_EQ(actual[0].size(), expected[0].size()) << e;
    double worst = 0, peak = 0, right = 0;
    for (size_t k = 0; k < actual[0].size(); ++k) {
        worst = std::max(worst, double(std::fabs(actual[0][k] - expected[0][k])));
        peak = std::max(peak, double(std::fabs(actual[0][k])));
        right = std::max(right, double(std::fabs(actual[1][k])));
    }
    EXPECT_LE(worst, tolerance) << "largest distance from the CLAP rendering";
    EXPECT_GT(peak, 0.01) << "the amplifier plays";
    EXPECT_EQ(right, 0.0);
}

TEST(Ardour, Lv2SessionKeepsTheFactoryPresetAndTheParametersAndExportsTheRendering) {
    const fs::path dir = scratch("lv2");
    const std::string lv2Path = "LV2_PATH='" TALVOR_LV2_DIR "'";
    const std::string out =
        createAndReopen(lv2Path + " TALVOR_SESSION_DIR='" + dir.string() + "' TALVOR_PRESET='" + kPreset + "'");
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

    expectExportIsTheRendering(lv2Path, dir, kPreset, 0.0);
    fs::remove_all(dir);
}

// Ardour finds VST3 modules through its scanner's cache in the user's
// folders: a home of the test's own holds the module and the cache. The
// values come back through VST3's normalised parameters, which DPF converts
// in single precision.
TEST(Ardour, Vst3SessionKeepsItsParametersAndExportsTheRendering) {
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

    const std::string homeVar = "HOME='" + home.string() + "'";
    const std::string out = createAndReopen(homeVar + " TALVOR_VST3_ID=" + uid + " TALVOR_SESSION_DIR='" +
                                            (home / "session").string() + "'");
    ASSERT_FALSE(out.empty());
    const std::map<uint32_t, double> expected = clapSetting(nullptr);
    for (uint32_t k = 0; k < 20; ++k)
        EXPECT_NEAR(reopenedValue(out, k), expected.at(k), 1e-6 * std::max(1.0, std::fabs(expected.at(k))))
            << "parameter " << k;

    // The parameters the session restores through single precision (the
    // input reference, 100 mV as 99.9999924) move the output by about 1.5e-8.
    expectExportIsTheRendering(homeVar, home / "session", nullptr, 1e-6);
    fs::remove_all(home);
}

}  // namespace
