// talvor-render from the command line, as a user runs it: small generated
// files in a temporary folder, the program's exit status, its messages and
// the files it leaves behind.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio_files.h"
#include "plugin_fixture.h"

namespace fs = std::filesystem;

namespace {

using testaudio::Channels;

struct Outcome {
    int status = -1;
    std::string errors;  // what the program printed on stderr
};

class RenderCli : public testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        char tmpl[] = "/tmp/talvor-render-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string at(const std::string& name) const { return (dir / name).string(); }

    // Runs the renderer with its plug-in; a program that hangs is stopped.
    Outcome run(const std::string& args) const {
        const std::string errFile = at("stderr.txt");
        const std::string cmd = std::string("timeout 120 '") + TALVOR_RENDER_PATH + "' --quiet --plugin '" +
                                TALVOR_CLAP_PATH + "' " + args + " >/dev/null 2>'" + errFile + "'";
        const int status = std::system(cmd.c_str());
        Outcome r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream f(errFile);
        std::stringstream ss;
        ss << f.rdbuf();
        r.errors = ss.str();
        return r;
    }
};

void writeAudio(const std::string& path, const Channels& c, int format) {
    ASSERT_TRUE(testaudio::write(path, c, 48000, format)) << path << ": " << sf_strerror(nullptr);
}

Channels readAudio(const std::string& path) {
    Channels c = testaudio::read(path);
    if (c.empty()) ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return c;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Plucked notes with a decay, the right channel (if any) a quieter copy 37
// frames late.
Channels bassLine(int channels, size_t frames) {
    const double notes[] = {41.2, 55.0, 61.7, 73.4};
    Channels c(size_t(channels), std::vector<float>(frames, 0.0f));
    for (size_t k = 0; k < frames; ++k) {
        const double t = double(k % 6000) / 48000, f = notes[(k / 6000) % 4];
        c[0][k] = float(0.4 * std::exp(-3 * t) * std::sin(2 * M_PI * f * t));
        if (channels > 1 && k >= 37) c[1][k] = 0.7f * c[0][k - 37];
    }
    return c;
}

std::string bytesOf(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// What a host gets from the plug-in for this input: every frame in blocks of
// `block` frames on the sample clock, then (with compensation) the reported
// latency's worth of silence, the first `latency` output frames dropped.
Channels processedDirectly(const Channels& in, uint32_t block, bool compensate) {
    testutil::Loaded l;
    l.inst.setRenderMode(true);
    EXPECT_TRUE(l.inst.activate(48000, 1, block));
    l.inst.startProcessing();
    const size_t latency = compensate ? l.inst.latency() : 0;
    const size_t frames = in[0].size();
    const uint32_t channels = uint32_t(in.size());
    host::AudioBlock b(channels, channels, block);
    Channels out(in.size());
    for (size_t from = 0; from < frames + latency; from += block) {
        const uint32_t n = uint32_t(std::min<size_t>(block, frames + latency - from));
        for (size_t c = 0; c < in.size(); ++c)
            for (uint32_t k = 0; k < n; ++k) b.in32[c][k] = from + k < frames ? in[c][from + k] : 0.0f;
        b.process(l.p(), n, nullptr, nullptr, int64_t(from));
        l.inst.pumpMainThread();
        for (size_t c = 0; c < in.size(); ++c)
            for (uint32_t k = 0; k < n; ++k)
                if (from + k >= latency) out[c].push_back(b.out32[c][k]);
    }
    l.inst.deactivate();
    return out;
}

}  // namespace

// The file holds exactly what the plug-in made of every input frame, in
// order, however the file and the blocks line up (it is read, processed and
// written a block at a time).
TEST_F(RenderCli, OutputIsThePluginsOutputForEveryFrame) {
    struct Case { int channels; size_t frames; int format; uint32_t block; bool compensate; const char* ext; };
    const Case cases[] = {
        {1, 12345, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 512, false, "wav"},
        {2, 9001, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 100, true, "wav"},
        {2, 4096, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 37, true, "aiff"},
        {1, 20, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 512, true, "wav"},  // shorter than the latency
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " ch, " + std::to_string(c.frames) + " frames, block " +
                     std::to_string(c.block) + (c.compensate ? ", compensated" : ""));
        const std::string in = at(std::string("in.") + c.ext), out = at("out.wav");
        writeAudio(in, bassLine(c.channels, c.frames), c.format);
        const Channels source = readAudio(in);
        const Outcome r = run(std::string(c.compensate ? "--compensate-latency " : "") + "--block " +
                          std::to_string(c.block) + " " + quoted(in) + " " + quoted(out));
        ASSERT_EQ(r.status, 0) << r.errors;
        const Channels rendered = readAudio(out);
        const Channels want = processedDirectly(source, c.block, c.compensate);
        ASSERT_EQ(rendered.size(), want.size());
        for (size_t ch = 0; ch < want.size(); ++ch) {
            ASSERT_EQ(rendered[ch].size(), c.frames);
            EXPECT_EQ(rendered[ch], want[ch]) << "channel " << ch;
        }
        EXPECT_FALSE(fs::exists(out + ".partial"));
    }
}

// The built-in bass line needs no input file, mono and stereo.
TEST_F(RenderCli, BuiltInBassLineInMonoAndStereo) {
    for (bool stereo : {false, true}) {
        const std::string out = at("demo.wav");
        const Outcome r = run(std::string(stereo ? "--demo-stereo " : "") + quoted(out));
        ASSERT_EQ(r.status, 0) << r.errors;
        const Channels c = readAudio(out);
        ASSERT_EQ(c.size(), stereo ? 2u : 1u);
        EXPECT_EQ(c[0].size(), 480000u);
        EXPECT_GT(*std::max_element(c.back().begin(), c.back().end()), 0.01f);
    }
}

// No output may be a file the run reads (the input audio, --load-state) or
// the other output, however the paths are spelt: the run stops before it
// writes anything, and says why.
TEST_F(RenderCli, RefusesToWriteOverAFileItReads) {
    const std::string in = at("in.wav"), state = at("saved.txt"), out = at("out.wav");
    writeAudio(in, bassLine(1, 2000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::ofstream(state) << "0=7\n";
    fs::create_directories(dir / "sub");
    ASSERT_EQ(link(in.c_str(), at("link.wav").c_str()), 0);
    const std::string partialIn = at("next.wav.partial");
    fs::copy_file(in, partialIn);
    const std::string spelt = (dir / "sub" / ".." / "in.wav").string();
    const std::string cases[] = {
        quoted(in) + " " + quoted(in),
        quoted(in) + " " + quoted(spelt),
        "--save-state " + quoted(spelt) + " " + quoted(in) + " " + quoted(out),
        quoted(in) + " " + quoted(at("link.wav")),
        "--save-state " + quoted(at("sub/../out.wav")) + " " + quoted(in) + " " + quoted(out),
        "--load-state " + quoted(state) + " --save-state " + quoted(state) + " " + quoted(in) + " " + quoted(out),
        "--load-state " + quoted(state) + " " + quoted(in) + " " + quoted(at("sub/../saved.txt")),
        "--load-state " + quoted(state) + " " + quoted(state),
        quoted(partialIn) + " " + quoted(at("next.wav")),
        "--load-state " + quoted(state) + " --snapshot " + quoted(state),
    };
    const std::string audio = bytesOf(in), text = bytesOf(state), partial = bytesOf(partialIn);
    for (const std::string& args : cases) {
        const Outcome r = run(args);
        EXPECT_NE(r.status, 0) << args;
        EXPECT_NE(r.errors.find("same file"), std::string::npos) << args << ": " << r.errors;
        EXPECT_EQ(bytesOf(in), audio) << args;
        EXPECT_EQ(bytesOf(state), text) << args;
        EXPECT_EQ(bytesOf(partialIn), partial) << args;
        EXPECT_FALSE(fs::exists(out)) << args;
        EXPECT_FALSE(fs::exists(at("next.wav"))) << args;
    }
    const Outcome fine = run("--load-state " + quoted(state) + " --save-state " + quoted(at("again.txt")) + " " +
                         quoted(in) + " " + quoted(out));
    EXPECT_EQ(fine.status, 0) << fine.errors;
    EXPECT_TRUE(fs::exists(out));
}

// --load-state says what is wrong with the file and stops; it reads no
// more than the largest state, so /dev/zero ends at once.
TEST_F(RenderCli, LoadStateNamesWhatIsWrongWithTheFile) {
    const std::string in = at("in.wav"), out = at("out.wav");
    writeAudio(in, bassLine(1, 2000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::ofstream(at("empty.txt"));
    std::ofstream(at("junk.bin"), std::ios::binary) << std::string("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe", 13);
    std::ofstream(at("large.txt")) << "0=7\n";
    fs::resize_file(at("large.txt"), (size_t(24) << 20) + 1);  // one byte past the largest state
    fs::create_directories(dir / "folder");
    struct Case { std::string file; const char* says; };
    const Case cases[] = {
        {at("missing.txt"), "not found"},        {at("folder"), "not a regular file"},
        {"/dev/zero", "not a regular file"},     {at("empty.txt"), "is empty"},
        {at("junk.bin"), "holds no setting"},    {at("large.txt"), "larger than 24 MiB"},
    };
    for (const Case& c : cases) {
        const Outcome r = run("--load-state " + quoted(c.file) + " " + quoted(in) + " " + quoted(out));
        EXPECT_NE(r.status, 0) << c.file;
        EXPECT_NE(r.errors.find(c.says), std::string::npos) << c.file << ": " << r.errors;
        EXPECT_FALSE(fs::exists(out)) << c.file;
    }
}

// --set takes only what the parameter takes: a number within its range.
TEST_F(RenderCli, SetRefusesValuesOutsideTheParametersRange) {
    const std::string in = at("in.wav"), out = at("out.wav");
    writeAudio(in, bassLine(1, 2000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    struct Case { const char* set; const char* says; };
    const Case cases[] = {
        {"Oversampling (distortion)=8x", "outside the range 2x to 4x"},
        {"Volume=nan", "not a number"},
        {"Volume=inf", "not a number"},
        {"Volume=11", "outside the range"},
        {"0=-0.5", "outside the range"},
        {"Volume=loud", "not a value"},
        {"Loudness=3", "unknown parameter"},
    };
    for (const Case& c : cases) {
        const Outcome r = run("--set " + quoted(c.set) + " " + quoted(in) + " " + quoted(out));
        EXPECT_NE(r.status, 0) << c.set;
        EXPECT_NE(r.errors.find(c.says), std::string::npos) << c.set << ": " << r.errors;
    }
    const std::string state = at("state.txt");
    const Outcome fine = run("--set Volume=10 --set \"Oversampling (distortion)=4x\" --save-state " + quoted(state) +
                             " " + quoted(in) + " " + quoted(out));
    ASSERT_EQ(fine.status, 0) << fine.errors;
    EXPECT_NE(bytesOf(state).find("0=10\n"), std::string::npos);
    EXPECT_NE(bytesOf(state).find("16=1\n"), std::string::npos);
}

// A WAV cut short (its header announces more than the file holds) renders
// what is there, with a notice.
TEST_F(RenderCli, TruncatedWavRendersWhatIsThere) {
    const std::string in = at("in.wav"), cut = at("cut.wav"), out = at("out.wav");
    writeAudio(in, bassLine(2, 6000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string whole = bytesOf(in);
    const size_t header = whole.size() - 6000 * 4;
    std::ofstream(cut, std::ios::binary) << whole.substr(0, header + 2500 * 4);
    const Outcome r = run(quoted(cut) + " " + quoted(out));
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.errors.find("holds less audio than its header gives"), std::string::npos) << r.errors;
    const Channels c = readAudio(out);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].size(), 2500u);
    const Outcome complete = run(quoted(in) + " " + quoted(out));
    ASSERT_EQ(complete.status, 0);
    EXPECT_EQ(complete.errors, "");
}
