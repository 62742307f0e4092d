// The direct signal's level and phase against the amp's, for blending the
// two. Level: the DI plays at the amp's clean gain at 1 kHz for the current
// Volume with tone and equalisers flat (speaker volts per input volt, the
// circuit at small signal), so that the blend changes the tone and not the
// loudness; but a full-scale input (the instrument's peak, 1.0) never
// comes out of the DI louder than the power amplifier's ceiling, where a
// driven amp flattens its own peaks. Phase: the amp's coupling capacitors
// lead its low end; the DI takes the first-order all-pass
//   (s - wa) / (s + wa)
// with wa set so that its lead equals the amp's at kPhaseMatchHz, flat
// setting, where the two would otherwise start to cancel.
#pragma once
#include <array>

#include "parts.h"

namespace tal {

class DiMatch {
public:
    static constexpr int kVolumePoints = 65;  // over the volume pot's track fraction
    static constexpr double kLevelHz = 1000;
    static constexpr double kPhaseMatchHz = 40;

    // Runs the small-signal analysis (milliseconds): off the audio thread.
    explicit DiMatch(const Parts& p);
    // DI output per input unit (input 1.0 = inputVolts at the jack, output
    // 1.0 = the amp's speaker volts / Amp::kSpeakerScale); cheap, no allocation.
    double gain(const Setting& s, double inputVolts) const;
    double allpassHz() const { return allpass; }

private:
    std::array<double, kVolumePoints> volts{};  // speaker volts per input volt
    double ceiling = 0;                         // output units
    double allpass = 0;
};

// Built on first use from the default parts (call it off the audio thread first).
const DiMatch& defaultDiMatch();

}  // namespace tal
