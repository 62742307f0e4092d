// A response carried in the saved state: the round trip, what the plug-in's
// numeric state reader makes of the lines, and damaged or hostile lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "impulse_state.h"
#include "impulse_testutil.h"
#include "state.h"

using namespace tal;

namespace {

// Builds a response from two different decaying-noise signals; the second becomes the right
// channel only when two channels are asked for, and a refusal by makeImpulse fails the calling
// test through EXPECT_TRUE.
Impulse response(const std::string& name, double rate, int frames, int channels) {
    Impulse ir;
    std::string message;
    const std::vector<float> l = irtest::decayingNoise(frames, 1, 0.3), r = irtest::decayingNoise(frames, 2, 0.2);
    EXPECT_TRUE(makeImpulse(name, rate, l, channels == 2 ? r : std::vector<float>{}, &ir, &message)) << message;
    return ir;
}

// memcmp compares bit patterns rather than values, so +0 and -0 or two NaNs with different
// payloads count as different; empty vectors skip memcmp because their data() need not point
// anywhere.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// The text with the first line starting with `key` replaced by `line`
// (removed when `line` is empty).
std::string replaceLine(std::string text, const std::string& key, const std::string& line) {
    // Searching for a line feed before the key matches it only at the start of a line, so the key
    // must not be on the text's first line; the +1 steps past that line feed.
    const size_t at = text.find("\n" + key) + 1;
    // end lies one past the line's own line feed, so the replacement takes out the line together
    // with its terminator.
    const size_t end = text.find('\n', at) + 1;
    return text.replace(at, end - at, line.empty() ? "" : line + "\n");
}

// Returns the whole line beginning with `key`, without its line feed.
std::string lineOf(const std::string& text, const std::string& key) {
    const size_t at = text.find("\n" + key) + 1;
    return text.substr(at, text.find('\n', at) - at);
}

}  // namespace

// Bit for bit: samples of every channel count and length (whole lines, a
// last line with padding), and names with spaces, UTF-8, '%', '=' and line
// feeds; a name beyond 255 bytes is cut there.
TEST(ImpulseState, RoundTripsSamplesAndNameExactly) {
    struct Row {
        std::string name;
        double rate;
        int frames, channels;
    };
    // At four bytes a sample and 3072 bytes a line, 768 stereo frames fill exactly two lines, 769
    // mono frames leave 4 bytes for a padded last line, and one stereo frame is a single padded
    // line.
    const Row rows[] = {
        {"my cab 1.wav", 48000, 9600, 1},
        {"B\xc3\xa4ss % 4x10=\nhorn.flac", 44100, 768, 2},
        {"one.wav", 96000, 769, 1},
        {"x.caf", 8000, 1, 2},
        {std::string(300, 'n'), 192000, 3000, 2},
    };
    for (const Row& row : rows) {
        const Impulse ir = response(row.name, row.rate, row.frames, row.channels);
        const std::string text = encodeImpulseState(ir);
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            ASSERT_NE(end, std::string::npos);
            // sizeof counts the terminating NUL, so each line may hold the longest key with a
            // five-digit index, a full data line and one character more.
            EXPECT_LE(end - at, sizeof "ir.data.99999=" + kImpulseLineChars);
            // Every character is printable ASCII other than space, so spaces, line feeds and UTF-8
            // bytes in the name have to reach the text escaped.
            for (size_t k = at; k < end; ++k) ASSERT_TRUE(text[k] > ' ' && text[k] <= '~') << row.frames;
        }
        Impulse back;
        std::string message;
        ASSERT_EQ(decodeImpulseState(text, &back, &message), ImpulseState::Loaded) << message;
        // Names up to kImpulseNameMaxBytes come back whole; the 300-byte name comes back as its
        // first kImpulseNameMaxBytes bytes.
        EXPECT_EQ(back.name, row.name.substr(0, kImpulseNameMaxBytes));
        EXPECT_EQ(back.rate, row.rate);
        EXPECT_TRUE(sameBits(back.left, ir.left)) << row.frames;
        EXPECT_TRUE(sameBits(back.right, ir.right)) << row.frames;
    }
}

// In the plug-in's state: its reader takes the numbers and skips the
// response's lines, as versions before them do; the response is read from
// among the numbers; a state without it has none.
TEST(ImpulseState, SitsInThePluginStateWhichSkipsIt) {
    StateValues v{};
    // Each parameter is set to its maximum rather than left zero, so reading it back shows it was
    // really decoded.
    for (int id = 0; id < kParamCount; ++id) v.params[id] = PD[id].max;
    v.inputPeak = 0.25;
    const Impulse ir = response("cab.wav", 48000, 9600, 2);
    const std::string numbers = encodeState(v);
    const std::string state = encodeImpulseState(ir) + numbers;

    StateValues read{};
    ASSERT_TRUE(decodeState(state, &read));
    for (int id = 0; id < kParamCount; ++id) EXPECT_EQ(read.params[id], v.params[id]) << id;
    EXPECT_EQ(read.inputPeak, v.inputPeak);

    Impulse back;
    std::string message;
    // The response stands between two copies of the numbers and is followed by unknown ir. keys,
    // which the decoder has to pass over.
    EXPECT_EQ(decodeImpulseState(numbers + state + "ir.later=1\nir.\n", &back, &message), ImpulseState::Loaded);
    EXPECT_TRUE(sameBits(back.left, ir.left));
    // Numbers without any response lines give Absent, not Refused.
    EXPECT_EQ(decodeImpulseState(numbers, &back, &message), ImpulseState::Absent);
}

// The largest response there can be fits kImpulseStateMaxBytes.
TEST(ImpulseState, TheLongestResponseFitsTheBound) {
    Impulse ir;
    ir.name = std::string(kImpulseNameMaxBytes, '%');
    ir.rate = 192000;
    ir.left.assign(kImpulseMaxFrames, 0.5f);
    ir.right.assign(kImpulseMaxFrames, -0.5f);
    const std::string text = encodeImpulseState(ir);
    EXPECT_LE(text.size(), kImpulseStateMaxBytes);
    // The text comes within 64 KiB of the bound.
    EXPECT_GT(text.size(), kImpulseStateMaxBytes - 64 * 1024);
    Impulse back;
    std::string message;
    EXPECT_EQ(decodeImpulseState(text, &back, &message), ImpulseState::Loaded) << message;
}

// Damaged and hostile lines: the response is refused with one line saying
// why, and the one given in stays.
TEST(ImpulseState, RefusesDamagedLinesAndKeepsTheResponse) {
    const Impulse ir = response("cab.wav", 48000, 1000, 2);  // 8000 bytes: lines of 4096, 4096, 2476 characters
    const std::string good = encodeImpulseState(ir);
    // The first two data lines of a good text serve as the raw material for the damaged variants
    // below.
    const std::string data0 = lineOf(good, "ir.data.0="), data1 = lineOf(good, "ir.data.1=");
    // Encoding the NaN gives it a matching checksum, so only the finiteness check can refuse it.
    Impulse withNan = ir;
    withNan.left[10] = std::numeric_limits<float>::quiet_NaN();
    // Replaces the character `at` positions from the end of the first data line; with 7 that lands
    // well inside the base64 text.
    auto changeChar = [&](size_t at, char c) {
        std::string line = data0;
        line[line.size() - at] = c;
        return replaceLine(good, "ir.data.0=", line);
    };
    struct Row {
        const char* what;
        std::string text;
        const char* phrase;
    };
    // Each row changes the good text in one way, and `phrase` is the part of the refusal message
    // that has to name that fault.
    const Row rows[] = {
        {"newer version", replaceLine(good, "ir.version=", "ir.version=2"), "another version"},
        {"no version", replaceLine(good, "ir.version=", ""), "incomplete"},
        {"two rates", good + "ir.rate=44100\n", "appears twice"},
        {"rate NaN", replaceLine(good, "ir.rate=", "ir.rate=nan"), "sample rate"},
        {"rate huge", replaceLine(good, "ir.rate=", "ir.rate=1e300"), "sample rate"},
        {"rate too low", replaceLine(good, "ir.rate=", "ir.rate=4000"), "sample rate"},
        {"three channels", replaceLine(good, "ir.channels=", "ir.channels=3"), "channel count"},
        {"no channels", replaceLine(good, "ir.channels=", "ir.channels=0"), "channel count"},
        {"frames past the limit", replaceLine(good, "ir.frames=", "ir.frames=1920001"), "length"},
        {"frames overflowing", replaceLine(good, "ir.frames=", "ir.frames=18446744073709551617"), "length"},
        {"frames signed", replaceLine(good, "ir.frames=", "ir.frames=+1000"), "length"},
        {"frames spaced", replaceLine(good, "ir.frames=", "ir.frames= 1000"), "length"},
        {"frames not the data's", replaceLine(good, "ir.frames=", "ir.frames=999"), "samples are damaged"},
        {"checksum wrong", replaceLine(good, "ir.crc32=", "ir.crc32=00000000"), "checksum"},
        {"checksum not hex", replaceLine(good, "ir.crc32=", "ir.crc32=zzzzzzzz"), "checksum is damaged"},
        {"a line missing", replaceLine(good, "ir.data.1=", ""), "missing"},
        {"a line twice", good + data1 + "\n", "samples are damaged"},
        {"a line past the end", good + "ir.data.3=AAAA\n", "samples are damaged"},
        {"an index with a zero", replaceLine(good, "ir.data.1=", "ir.data.01=" + data1.substr(10)), "samples are damaged"},
        {"an index overflowing", good + "ir.data.99999999999999999999=AAAA\n", "samples are damaged"},
        {"a line short", replaceLine(good, "ir.data.0=", data0.substr(0, data0.size() - 4)), "samples are damaged"},
        {"a line long", replaceLine(good, "ir.data.0=", data0 + "AAAA"), "samples are damaged"},
        {"an empty line", replaceLine(good, "ir.data.0=", "ir.data.0="), "samples are damaged"},
        {"a character outside base64", changeChar(7, '*'), "samples are damaged"},
        {"padding inside", changeChar(7, '='), "samples are damaged"},
        {"a sample changed", changeChar(7, data0[data0.size() - 7] == 'A' ? 'B' : 'A'), "checksum"},
        {"cut short", good.substr(0, good.size() - 100), "samples are damaged"},
        {"a bad escape in the name", replaceLine(good, "ir.name=", "ir.name=%G0.wav"), "name"},
        {"a space in the name", replaceLine(good, "ir.name=", "ir.name=a b.wav"), "name"},
        {"a name too long", replaceLine(good, "ir.name=", "ir.name=" + std::string(256, 'n')), "name"},
        {"NaN with a right checksum", encodeImpulseState(withNan), "NaN or infinite"},
    };
    for (const Row& row : rows) {
        // The target starts out as the good response, so a refusal has to leave its samples
        // exactly as they were given.
        Impulse kept = ir;
        std::string message;
        EXPECT_EQ(decodeImpulseState(row.text, &kept, &message), ImpulseState::Refused) << row.what;
        EXPECT_TRUE(sameBits(kept.left, ir.left)) << row.what;
        // rfind at position 0 is a prefix test: the message has to begin with this label.
        EXPECT_EQ(message.rfind("saved impulse response: ", 0), 0u) << row.what << ": " << message;
        EXPECT_NE(message.find(row.phrase), std::string::npos) << row.what << ": " << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << row.what;
    }
}
