// An impulse response inside the plug-in's saved state, so that a session
// moved to another machine plays the same response without its file. Lines
// of their own whose keys are not numbers, which versions before them skip:
//
//   ir.version=1
//   ir.name=<the file's name, percent-encoded: bytes outside ! .. ~ and % as %XX>
//   ir.rate=<the file's rate in Hz, %.17g>
//   ir.channels=<1 or 2>
//   ir.frames=<frames per channel>
//   ir.crc32=<8 lower-case hex digits: CRC-32 of the sample bytes>
//   ir.data.0=<base64 of the sample bytes: 4096 characters (768 samples) a line>
//   ir.data.1=...                        (the last line shorter, with padding)
//
// The samples are the response as loaded (trimmed, at the file's rate, not
// resampled, not normalised), float32 little-endian, the left channel then
// the right. Decoding is strict: any damage refuses the response (and only
// it), and nothing is allocated beyond what the checked header promises.
#pragma once
#include <cstddef>
#include <string>

#include "impulse.h"

namespace tal {

constexpr int kImpulseLineChars = 4096;
constexpr int kImpulseLineSamples = kImpulseLineChars / 4 * 3 / 4;
// The longest encoding: the header with the longest name, then the data
// lines of a stereo response of kImpulseMaxFrames (about 20.6 MB).
constexpr size_t kImpulseNameMaxBytes = 255;
constexpr size_t kImpulseStateMaxBytes =
    512 + 3 * kImpulseNameMaxBytes +
    (2 * static_cast<size_t>(kImpulseMaxFrames) + kImpulseLineSamples - 1) / kImpulseLineSamples *
        (sizeof "ir.data.99999=" + kImpulseLineChars);

std::string encodeImpulseState(const Impulse& ir);

enum class ImpulseState {
    Absent,   // no "ir." line: the state carries no response
    Loaded,   // *out holds the response
    Refused,  // damaged or unusable: *message says why, *out is unchanged
};
ImpulseState decodeImpulseState(const std::string& state, Impulse* out, std::string* message);

}  // namespace tal
