// The LV2 and VST3 plug-ins in Ardour 7, headless (tests/ardour/session.lua):
// inserted by id on a mono track, a factory preset loaded (LV2), two
// parameters set (one of them the oversampling, rebuilt while the engine
// runs), the session saved and reopened. The reopened plug-in has the
// setting the CLAP plug-in has after the same preset and parameters, and
// Ardour's export of the demo bass line is what talvor-render renders.
//
// Ardour 7.3 has faults of its own (README, host notes): an export can
// deadlock, come out 16 samples early or with garbage in a few frames,
// and both programs can crash at exit after their work is done. So each
// Ardour step runs under a watchdog and gets a second try when it hangs or
// leaves no usable result, and what a step leaves (the script's "done", a
// complete exported file) is judged, never its exit status. A failed case
// keeps its folder (session, files, each step's output and a diagnosis of
// the export) and names it.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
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

constexpr uint32_t kOutputLevel = 17, kOversampling = 16;
constexpr double kOutputValue = -7.5;
constexpr int kRate = 48000;              // the session's rate, create_session in the script
constexpr int kWatchdogSeconds = 90;      // a hang guard, far beyond a normal step's few seconds
constexpr int kTries = 2;
constexpr int kLongestShift = 64;         // samples either way a misaligned export is searched over

struct Case {
    const char* name;
    bool vst3;
    const char* preset;   // LV2 only: Ardour 7.3 hangs on a VST3 preset of a DPF module
    double oversampling;  // the parameter: 0 is 2x, 1 is 4x
    double tolerance;     // of the export against the rendering, full scale 1
};

// gtest names a failed case by this.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string readText(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The CLAP plug-in after the preset (if any) and the parameters: the expected setting.
std::map<uint32_t, double> clapSetting(const Case& c) {
    std::string error;
    auto lib = host::Library::open(TALVOR_CLAP_PATH, &error);
    host::Host h;
    host::Instance inst(*lib, h, lib->firstPluginId());
    if (c.preset) {
        const host::PresetIndex index = host::indexPresets(*lib);
        const host::PresetInfo* p = host::findPreset(index, c.preset);
        EXPECT_TRUE(p && host::loadPreset(inst, *p));
    }
    inst.setByFlush(kOutputLevel, kOutputValue);
    inst.setByFlush(kOversampling, c.oversampling);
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
    const std::string ttl = readText(newest);
    const size_t open = ttl.find("<urn:vexmoor:talvor-iii#state> \"\"\"");
    if (open == std::string::npos) return "";
    const size_t start = ttl.find("\"\"\"", open) + 3;
    return ttl.substr(start, ttl.find("\"\"\"", start) - start);
}

// What ended a try, in words, from timeout(1)'s status.
std::string ending(int status) {
    if (!WIFEXITED(status)) return "the shell died";
    const int code = WEXITSTATUS(status);
    if (code == 124 || code == 128 + SIGKILL) return "hung (stopped by the watchdog after " + std::to_string(kWatchdogSeconds) + " s)";
    if (code > 128) return std::string("killed by ") + strsignal(code - 128);
    return "exit status " + std::to_string(code);
}

// One Ardour step: `command` under the watchdog, its output in the case's
// folder as <step>-<try>.log. `prepare` readies a try (a fresh folder, no
// old file); `unusable` says why what the try left (given its output) is
// worth no more than a second try, "" when it is usable. Each try is
// reported in *trace. The output of the usable try; none when no try left
// anything usable.
std::optional<std::string> runStep(const fs::path& folder, const std::string& step, const std::string& command,
                                   const std::function<void()>& prepare,
                                   const std::function<std::string(const std::string& output)>& unusable,
                                   std::string* trace) {
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        prepare();
        const fs::path log = folder / (step + "-" + std::to_string(attempt) + ".log");
        int status = 0;
        commandOutput("timeout -k 10 " + std::to_string(kWatchdogSeconds) + " sh -c '" + command + "' </dev/null >'" +
                          log.string() + "' 2>&1",
                      &status);
        const std::string output = readText(log);
        const std::string why = unusable(output);
        *trace += step + " try " + std::to_string(attempt) + ": " + ending(status) + ", " + (why.empty() ? "usable" : why) + "\n";
        if (why.empty()) return output;
    }
    return std::nullopt;
}

// The largest distance of `actual` from `expected` shifted by `shift`
// samples (positive: the actual comes early), over the frames both cover.
double distanceAtShift(const std::vector<float>& actual, const std::vector<float>& expected, int shift) {
    double worst = 0;
    for (size_t k = kLongestShift; k + kLongestShift < actual.size(); ++k)
        worst = std::max(worst, std::fabs(double(actual[k]) - expected[static_cast<size_t>(static_cast<long>(k) + shift)]));
    return worst;
}

// What an export that differs from the rendering looks like: the best
// alignment, the level there, and whether the right channel copies the left.
std::string diagnose(const testaudio::Channels& actual, const std::vector<float>& expected) {
    int best = 0;
    double bestDistance = INFINITY;
    for (int shift = -kLongestShift; shift <= kLongestShift; ++shift) {
        const double d = distanceAtShift(actual[0], expected, shift);
        if (d < bestDistance) bestDistance = d, best = shift;
    }
    double dot = 0, power = 0, fromLeft = 0, right = 0;
    for (size_t k = kLongestShift; k + kLongestShift < expected.size(); ++k) {
        const double e = expected[static_cast<size_t>(static_cast<long>(k) + best)];
        dot += actual[0][k] * e;
        power += e * e;
        fromLeft = std::max(fromLeft, double(std::fabs(actual[1][k] - actual[0][k])));
        right = std::max(right, double(std::fabs(actual[1][k])));
    }
    std::ostringstream out;
    out << "best alignment: the export " << (best > 0 ? "early" : best < 0 ? "late" : "on time") << " by " << std::abs(best)
        << " samples, then at most " << bestDistance << " apart, at " << (power > 0 ? dot / power : 0)
        << " times the rendering's level; right channel peak " << right << ", at most " << fromLeft << " from the left";
    return out.str();
}

// How an export differs from the rendering: not at all, in one of Ardour
// 7.3's own ways (each also seen with no plug-in of ours on the track, so a
// second export is worth trying), or otherwise.
struct Verdict {
    bool right = true;
    bool ardours = false;
    std::string words;  // what differs
};

constexpr int kArdoursShift = 16;      // samples early
constexpr size_t kArdoursChunk = 2048;  // frames; a corrupted export has garbage in the first few of each
constexpr size_t kChunkHead = 4;

// Frames where a channel differs from what it should hold (the mono track
// leaves the master bus's right channel silent).
std::vector<size_t> wrongFrames(const testaudio::Channels& actual, const std::vector<float>& expected, double tolerance) {
    std::vector<size_t> wrong;
    for (size_t k = 0; k < expected.size(); ++k)
        if (!(std::fabs(actual[0][k] - expected[k]) <= tolerance) || actual[1][k] != 0) wrong.push_back(k);
    return wrong;
}

Verdict judge(const testaudio::Channels& actual, const std::vector<float>& expected, double tolerance) {
    const std::vector<size_t> wrong = wrongFrames(actual, expected, tolerance);
    if (wrong.empty()) return {};
    double right = 0;
    for (const float v : actual[1]) right = std::max(right, double(std::fabs(v)));
    if (right == 0 && distanceAtShift(actual[0], expected, kArdoursShift) <= tolerance)
        return {false, true, "Ardour's misaligned export (the whole file 16 samples early)"};
    const bool atChunkHeads = wrong.size() * 100 < expected.size() &&
                              std::all_of(wrong.begin(), wrong.end(), [](size_t k) { return k % kArdoursChunk < kChunkHead; });
    if (atChunkHeads)
        return {false, true,
                "Ardour's corrupted export (garbage in " + std::to_string(wrong.size()) +
                    " frames, all within the first 4 of a 2048-frame chunk)"};
    return {false, false, diagnose(actual, expected)};
}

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
    std::string xml = readText(file);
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

// "value <n> <v>" of the reopened plug-in's n-th parameter.
double reopenedValue(const std::string& out, uint32_t n) {
    const std::string key = "\nvalue " + std::to_string(n) + " ";
    const size_t at = out.find(key);
    return at == std::string::npos ? NAN : std::stod(out.substr(at + key.size()));
}

// Ardour finds VST3 modules through its scanner's cache in the user's
// folders: a home of the test's own holds the module and the cache. The
// plug-in's VST3 id, empty when the scanner did not take the module.
std::string scanVst3(const fs::path& home) {
    fs::create_directories(home / ".vst3");
    fs::copy(TALVOR_VST3_BUNDLE, home / ".vst3/talvor-iii.vst3", fs::copy_options::recursive);
    // Ardour takes a cache only when it is newer than the module by its
    // clock's whole seconds: the copy is dated back.
    for (const auto& e : fs::recursive_directory_iterator(home / ".vst3"))
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::seconds(10));
    commandOutput("HOME='" + home.string() + "' LD_LIBRARY_PATH=/usr/lib/ardour7 '" TALVOR_VST3_SCANNER "' -f '" +
                  (home / ".vst3/talvor-iii.vst3").string() + "' 2>&1");
    std::string uid;
    for (const auto& e : fs::recursive_directory_iterator(home / ".cache"))
        if (e.path().extension() == ".v3i") {
            const std::string xml = readText(e.path());
            const size_t at = xml.find("uid=\"");
            if (at != std::string::npos) uid = xml.substr(at + 5, xml.find('"', at + 5) - at - 5);
        }
    return uid;
}

// The last try's line of a step's trace, to say what stopped it.
std::string lastTry(const std::string& trace) {
    const size_t end = trace.find_last_not_of('\n');
    const size_t start = trace.rfind('\n', end);
    return trace.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
}

class Ardour : public ::testing::TestWithParam<Case> {
protected:
    // A folder per run of a case, so that a kept one survives repeated runs.
    void SetUp() override {
        static int runs = 0;
        folder = fs::temp_directory_path() / ("talvor-ardour-" + std::string(GetParam().name) + "-" +
                                              std::to_string(getpid()) + "-" + std::to_string(++runs));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    // The steps' trace is printed either way; a failed case's folder stays.
    void TearDown() override {
        std::printf("%s", trace.c_str());
        if (HasFailure()) {
            std::ofstream(folder / "trace.txt") << trace;
            std::printf("kept for inspection: %s\n", folder.c_str());
        } else {
            fs::remove_all(folder);
        }
    }
    fs::path folder;
    std::string trace;
};

TEST_P(Ardour, SessionKeepsTheSettingAndExportsTheRendering) {
    const Case& c = GetParam();
    const fs::path session = folder / "session";
    std::string environment = "TALVOR_SESSION_DIR=\"" + session.string() + "\" TALVOR_OVERSAMPLING=" +
                              std::to_string(static_cast<int>(c.oversampling));
    if (c.vst3) {
        const std::string uid = scanVst3(folder / "home");
        ASSERT_FALSE(uid.empty()) << "Ardour's scanner did not take the module";
        environment += " HOME=\"" + (folder / "home").string() + "\" TALVOR_VST3_ID=" + uid;
    } else {
        environment += " LV2_PATH=\"" TALVOR_LV2_DIR "\"";
    }
    if (c.preset) environment += std::string(" TALVOR_PRESET=\"") + c.preset + "\"";
    const std::string script = environment + " ardour7-lua \"" TALVOR_ARDOUR_SCRIPT "\"";
    auto done = [](const std::string& out) -> std::string {
        return out.find("\ndone\n") != std::string::npos ? "" : "no \"done\"";
    };

    ASSERT_TRUE(runStep(folder, "create", "TALVOR_STEP=create " + script, [&] { fs::remove_all(session); }, done, &trace))
        << "Ardour did not create the session in two tries; " << lastTry(trace);
    const std::optional<std::string> reopen = runStep(folder, "reopen", "TALVOR_STEP=reopen " + script, [] {}, done, &trace);
    ASSERT_TRUE(reopen) << "Ardour did not reopen the session in two tries; " << lastTry(trace);
    const std::string& reopened = *reopen;
    EXPECT_NE(reopened.find("\nlatency 31\n"), std::string::npos) << reopened;

    // LV2 hands values over as floats; DPF's VST3 converts the normalised
    // values in single precision.
    const std::map<uint32_t, double> expected = clapSetting(c);
    for (uint32_t k = 0; k < 20; ++k) {
        if (c.vst3) {
            EXPECT_NEAR(reopenedValue(reopened, k), expected.at(k), 1e-6 * std::max(1.0, std::fabs(expected.at(k))))
                << "parameter " << k;
        } else {
            EXPECT_EQ(static_cast<float>(reopenedValue(reopened, k)), static_cast<float>(expected.at(k))) << "port " << k;
        }
    }
    if (!c.vst3) {
        const std::string text = savedStateText(session);
        ASSERT_FALSE(text.empty()) << "no state of the plug-in in " << session;
        std::string error;
        auto lib = host::Library::open(TALVOR_CLAP_PATH, &error);
        host::Host h;
        host::Instance inst(*lib, h, lib->firstPluginId());
        ASSERT_TRUE(inst.loadState(text));
        for (uint32_t k = 0; k < 20; ++k) EXPECT_EQ(inst.value(k), expected.at(k)) << "the instance's parameter " << k;
    }

    // The export (master bus, 32-bit float) against talvor-render with the
    // same preset and parameters, its output lined up with the input as
    // Ardour's latency compensation lines up the track.
    const std::vector<float> line = tal::bassRiff(kRate, 3, 0.5);
    placeBassLine(session, line);
    const fs::path dry = folder / "dry.wav", ref = folder / "rendering.wav", exportFile = folder / "export.wav";
    ASSERT_TRUE(testaudio::write(dry.string(), {line}, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    std::string render = "'" TALVOR_RENDER_PATH "' --quiet --compensate-latency";
    if (c.preset) render += std::string(" --preset '") + c.preset + "'";
    render += " --set 'Output level (dB)=" + std::to_string(kOutputValue) + "' --set 'Oversampling (distortion)=" +
              std::to_string(c.oversampling) + "' '" + dry.string() + "' '" + ref.string() + "' 2>&1";
    const std::string rendered = commandOutput(render);
    const testaudio::Channels rendering = testaudio::read(ref.string());
    ASSERT_EQ(rendering.size(), 1u) << rendered;
    const size_t frames = rendering[0].size();

    // The file is complete when it holds both channels of the master bus for
    // every frame of the session range; the mono track feeds the first only.
    testaudio::Channels actual;
    Verdict verdict;
    const bool exported = runStep(
        folder, "export",
        environment + " ardour7-export -b float -o \"" + exportFile.string() + "\" \"" + session.string() + "\" talvor",
        [&] {  // a first try's file stays beside, for inspection
            if (fs::exists(exportFile)) fs::rename(exportFile, folder / "export-first-try.wav");
        },
        [&](const std::string&) -> std::string {
            actual = testaudio::read(exportFile.string());
            verdict = {false, false, "no complete file"};
            if (actual.size() != 2 || actual[0].size() != frames) return verdict.words;
            verdict = judge(actual, rendering[0], c.tolerance);
            return verdict.ardours ? verdict.words : "";
        },
        &trace).has_value();
    if (!exported) {
        std::ofstream(folder / "diagnosis.txt") << verdict.words << "\n";
        const std::string last = lastTry(trace);
        FAIL() << "Ardour wrote no usable export in two tries; " << last
               << (last.find("hung") != std::string::npos ? ": Ardour 7.3's export deadlock (README, host notes)" : "");
    }
    double peak = 0;
    for (const float v : actual[0]) peak = std::max(peak, double(std::fabs(v)));
    EXPECT_GT(peak, 0.01) << "the amplifier plays";
    if (!verdict.right) {
        std::ofstream(folder / "diagnosis.txt") << verdict.words << "\n";
        ADD_FAILURE() << "the export is not the CLAP rendering within " << c.tolerance << ": " << verdict.words;
    }
}

// LV2: a factory preset, then the output level and the oversampling.
// VST3 (found through Ardour's VST3 scanner): the parameters from their
// defaults; the values the session restores through single precision (the
// input reference, 100 mV as 99.9999924) move the output by about 1.5e-8.
// Each at 4x (a model rebuilt while the engine runs) and at 2x.
const Case kCases[] = {
    {"lv2_deep_dub_4x", false, "Deep Dub", 1, 0.0},
    {"lv2_clean_di_2x", false, "Clean DI", 0, 0.0},
    {"vst3_4x", true, nullptr, 1, 1e-6},
    {"vst3_2x", true, nullptr, 0, 1e-6},
};
INSTANTIATE_TEST_SUITE_P(Formats, Ardour, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& c) { return std::string(c.param.name); });

}  // namespace
