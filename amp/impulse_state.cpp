/*
 * Turns an Impulse into "ir." text lines for the saved state and back. Encoding lays the samples
 * out as little-endian float32 bytes, writes a header with their CRC-32, then base64 data lines of
 * kLineBytes bytes each. Decoding takes two passes over the state: the first reads and checks the
 * header, the second fills a buffer sized from the checked frame and channel counts from data
 * lines in any order. It then requires every line and a matching CRC before makeImpulse applies
 * the usual checks. Nothing writes *out before makeImpulse.
 */
#include "impulse_state.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace tal {

namespace {

// Decoding refuses any other number.
constexpr int kVersion = 1;
constexpr std::string_view kPrefix = "ir.";
constexpr std::string_view kDataPrefix = "ir.data.";
// 4096 / 4 * 3 = 3072 bytes, i.e. 768 float samples per data line; only the last line decodes to
// fewer.
constexpr size_t kLineBytes = kImpulseLineChars / 4 * 3;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---- Bytes ---------------------------------------------------------------------

// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320), as zip and PNG use it.
uint32_t crc32(const std::vector<uint8_t>& bytes) {
    // A function-local static, so the table is built once, on the first call.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Left then right, each float's bit pattern written low byte first, so the bytes do not depend on
// the host's byte order; a mono response adds nothing for right.
std::vector<uint8_t> sampleBytes(const Impulse& ir) {
    std::vector<uint8_t> bytes;
    bytes.reserve(4 * (ir.left.size() + ir.right.size()));
    for (const std::vector<float>* channel : {&ir.left, &ir.right}) {
        for (float v : *channel) {
            uint32_t u;
            std::memcpy(&u, &v, 4);
            for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(u >> (8 * k)));
        }
    }
    return bytes;
}

// index counts floats across both channels: right sample k is at index frames + k. bytes must hold
// at least 4 * (index + 1).
float sampleAt(const std::vector<uint8_t>& bytes, size_t index) {
    uint32_t u = 0;
    for (int k = 0; k < 4; ++k) u |= static_cast<uint32_t>(bytes[4 * index + k]) << (8 * k);
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

// For example, 3072 bytes give 4096 characters, and 4 bytes give 8 (one padded group).
size_t base64Length(size_t bytes) { return (bytes + 2) / 3 * 4; }

// Appends without line breaks. A final group of 1 byte gives 2 characters and "==", one of 2 bytes
// gives 3 characters and "=".
void appendBase64(const uint8_t* p, size_t n, std::string& out) {
    for (size_t k = 0; k < n; k += 3) {
        const uint32_t b = (uint32_t(p[k]) << 16) | (k + 1 < n ? uint32_t(p[k + 1]) << 8 : 0) | (k + 2 < n ? p[k + 2] : 0);
        out += kAlphabet[(b >> 18) & 63];
        out += kAlphabet[(b >> 12) & 63];
        out += k + 1 < n ? kAlphabet[(b >> 6) & 63] : '=';
        out += k + 2 < n ? kAlphabet[b & 63] : '=';
    }
}

// -1 for anything else, '=' included, so padding is accepted only where decodeBase64 expects it.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes `text` (a multiple of 4 characters) into exactly `n` bytes at p:
// false on a character outside the alphabet, padding anywhere but where n
// ends, or a length that does not give n.
bool decodeBase64(std::string_view text, uint8_t* p, size_t n) {
    if (text.size() != base64Length(n)) return false;
    size_t at = 0;
    for (size_t k = 0; k < text.size(); k += 4) {
        const size_t left = n - at;  // at least 1: the length matched
        uint32_t b = 0;
        for (size_t j = 0; j < 4; ++j) {
            // With n = 4 the second group has left = 1, so its characters 2 and 3 must be '=';
            // with left = 2 only character 3. Any '=' elsewhere fails through base64Value.
            const bool padding = (j == 2 && left < 2) || (j == 3 && left < 3);
            const int v = base64Value(text[k + j]);
            if (padding ? text[k + j] != '=' : v < 0) return false;
            b = (b << 6) | static_cast<uint32_t>(padding ? 0 : v);
        }
        // Stops at n, so the padded group's zero bits are never stored.
        for (int j = 0; j < 3 && at < n; ++j) p[at++] = static_cast<uint8_t>(b >> (16 - 8 * j));
    }
    return true;
}

// ---- Text ----------------------------------------------------------------------

std::string percentEncode(const std::string& s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Names longer than kImpulseNameMaxBytes are cut first. Space, control bytes, bytes above '~'
    // and '%' itself become %XX in upper-case hex: "my cab.wav" gives "my%20cab.wav".
    for (unsigned char c : s.substr(0, kImpulseNameMaxBytes)) {
        if (c > ' ' && c <= '~' && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Accepts either hex case. Fails on a raw space, control or non-ASCII byte, on a cut-off escape,
// or once the decoded name passes kImpulseNameMaxBytes, which also bounds memory.
bool percentDecode(std::string_view s, std::string* out) {
    out->clear();
    for (size_t k = 0; k < s.size(); ++k) {
        const char c = s[k];
        if (c == '%') {
            // "%4" at the end fails: both hex digits must follow.
            if (k + 2 >= s.size()) return false;
            const int hi = hexValue(s[k + 1]), lo = hexValue(s[k + 2]);
            if (hi < 0 || lo < 0) return false;
            *out += static_cast<char>(hi * 16 + lo);
            k += 2;
        } else if (c > ' ' && c <= '~') {
            *out += c;
        } else {
            return false;
        }
        if (out->size() > kImpulseNameMaxBytes) return false;
    }
    return true;
}

// A decimal number of at most 9 digits with no sign, space or leading zero.
bool parseCount(std::string_view s, long* out) {
    // "0" passes and "007" fails; at most 9 digits keeps v below 10^9.
    if (s.empty() || s.size() > 9 || (s.size() > 1 && s[0] == '0')) return false;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = 10 * v + (c - '0');
    }
    *out = v;
    return true;
}

bool parseRate(std::string_view s, double* out) {
    if (s.empty() || s.size() > 32) return false;
    // strtod needs a terminated string. The end check refuses trailing text, and the negated range
    // test also refuses NaN.
    const std::string text(s);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !(v >= kImpulseMinRate && v <= kImpulseMaxRate)) return false;
    *out = v;
    return true;
}

bool parseCrc(std::string_view s, uint32_t* out) {
    // Exactly 8 hex digits, as %08x writes; either case is accepted.
    if (s.size() != 8) return false;
    uint32_t v = 0;
    for (char c : s) {
        const int d = hexValue(c);
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

// Calls f(key, value) for each "ir." line of the state.
template <class F>
void forEachLine(const std::string& state, F f) {
    // The last line needs no '\n'. The key ends at the first '=', so base64 padding stays in the
    // value.
    const std::string_view text(state);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.substr(0, kPrefix.size()) != kPrefix) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        f(line.substr(0, eq), line.substr(eq + 1));
    }
}

// The views point into the state string, which must outlive the Header; a field whose data() is
// null never appeared.
struct Header {
    std::string_view version, name, rate, channels, frames, crc;
    bool duplicate = false;
    // Set by any "ir." line with '=', data lines included: this is what tells Absent from Refused.
    bool any = false;
};

Header readHeader(const std::string& state) {
    Header h;
    forEachLine(state, [&](std::string_view key, std::string_view value) {
        h.any = true;
        std::string_view* field = key == "ir.version"  ? &h.version
                                  : key == "ir.name"     ? &h.name
                                  : key == "ir.rate"     ? &h.rate
                                  : key == "ir.channels" ? &h.channels
                                  : key == "ir.frames"   ? &h.frames
                                  : key == "ir.crc32"    ? &h.crc
                                                         : nullptr;
        if (!field) return;  // data, or a key of a later version
        // A known key seen before already points into the state, so its data is non-null.
        h.duplicate |= field->data() != nullptr;
        *field = value;
    });
    return h;
}

// Always Refused, so callers can return it directly.
ImpulseState refuse(const std::string& problem, std::string* message) {
    *message = "saved impulse response: " + problem;
    return ImpulseState::Refused;
}

}  // namespace

std::string encodeImpulseState(const Impulse& ir) {
    const std::vector<uint8_t> bytes = sampleBytes(ir);
    std::string out;
    out.reserve(256 + bytes.size() / 3 * 4 + bytes.size() / kLineBytes * 16);
    char line[96];
    std::snprintf(line, sizeof line, "ir.version=%d\n", kVersion);
    out += line;
    out += "ir.name=" + percentEncode(ir.name) + "\n";
    std::snprintf(line, sizeof line, "ir.rate=%.17g\nir.channels=%d\nir.frames=%d\nir.crc32=%08x\n", ir.rate,
                  ir.channels(), ir.frames(), crc32(bytes));
    out += line;
    // Line k holds bytes from k * 3072 on. A mono response of 1000 frames is 4000 bytes: ir.data.0
    // with 4096 characters, then ir.data.1 with the last 928 bytes as 1240 characters ending in
    // "==".
    for (size_t at = 0, k = 0; at < bytes.size(); at += kLineBytes, ++k) {
        out += "ir.data." + std::to_string(k) + "=";
        appendBase64(bytes.data() + at, std::min(kLineBytes, bytes.size() - at), out);
        out += '\n';
    }
    return out;
}

ImpulseState decodeImpulseState(const std::string& state, Impulse* out, std::string* message) {
    const Header h = readHeader(state);
    // The state holds no "ir." line at all.
    if (!h.any) return ImpulseState::Absent;
    if (h.duplicate) return refuse("a line appears twice", message);
    if (!h.version.data() || !h.name.data() || !h.rate.data() || !h.channels.data() || !h.frames.data() ||
        !h.crc.data())
        return refuse("incomplete", message);
    long version = 0, channels = 0, frames = 0;
    double rate = 0;
    uint32_t crc = 0;
    std::string name;
    if (!parseCount(h.version, &version) || version != kVersion)
        return refuse("written by another version (" + std::string(h.version.substr(0, 16)) + ")", message);
    if (!percentDecode(h.name, &name)) return refuse("its name is damaged", message);
    if (!parseRate(h.rate, &rate)) return refuse("its sample rate is damaged", message);
    if (!parseCount(h.channels, &channels) || (channels != 1 && channels != 2))
        return refuse("its channel count is damaged", message);
    if (!parseCount(h.frames, &frames) || frames < 1 || frames > kImpulseMaxFrames)
        return refuse("its length is damaged", message);
    if (!parseCrc(h.crc, &crc)) return refuse("its checksum is damaged", message);

    // The header is sound: the sizes below are bounded by kImpulseMaxFrames.
    const size_t byteCount = 4 * static_cast<size_t>(frames) * static_cast<size_t>(channels);
    // Rounded up: stereo 1000 frames are 8000 bytes, so 3 lines.
    const size_t lineCount = (byteCount + kLineBytes - 1) / kLineBytes;
    std::vector<uint8_t> bytes(byteCount);
    // Catches both repeated and absent data lines.
    std::vector<bool> seen(lineCount, false);
    bool damaged = false;
    forEachLine(state, [&](std::string_view key, std::string_view value) {
        // After the first damage the remaining lines are ignored; header keys fail the prefix
        // test.
        if (damaged || key.substr(0, kDataPrefix.size()) != kDataPrefix) return;
        long k = 0;
        // The index is checked against lineCount and seen before any write, so every write stays
        // inside bytes.
        if (!parseCount(key.substr(kDataPrefix.size()), &k) || static_cast<size_t>(k) >= lineCount || seen[k]) {
            damaged = true;
            return;
        }
        seen[k] = true;
        const size_t at = static_cast<size_t>(k) * kLineBytes;
        // The last line gets only the remaining bytes, so its encoding must have exactly the
        // shorter length.
        damaged = !decodeBase64(value, bytes.data() + at, std::min(kLineBytes, byteCount - at));
    });
    if (damaged) return refuse("its samples are damaged", message);
    // Every line must be present; their order in the state does not matter.
    for (bool s : seen)
        if (!s) return refuse("lines of its samples are missing", message);
    // The CRC covers the same byte layout that sampleBytes writes.
    if (crc32(bytes) != crc) return refuse("its samples do not match their checksum", message);

    // right stays empty for one channel, which makes the response mono.
    std::vector<float> left(static_cast<size_t>(frames)), right(channels == 2 ? left.size() : 0);
    for (size_t k = 0; k < left.size(); ++k) left[k] = sampleAt(bytes, k);
    for (size_t k = 0; k < right.size(); ++k) right[k] = sampleAt(bytes, left.size() + k);
    std::string problem;
    // makeImpulse applies the checks and trimming of a loaded file; refuse prefixes its message.
    if (!makeImpulse(name, rate, std::move(left), std::move(right), out, &problem)) return refuse(problem, message);
    return ImpulseState::Loaded;
}

}  // namespace tal
