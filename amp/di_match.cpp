/*
 * Builds the DI's level table by taking the amp's small-signal gain at 1 kHz at 65 evenly spaced
 * volume fractions, with everything else flat. It also works out the DI's output ceiling and the
 * all-pass corner that matches the amp's phase lead at 40 Hz; gain() then interpolates the table
 * at the setting's volume.
 */
#include "di_match.h"

#include <algorithm>
#include <cmath>

#include "amp.h"
#include "response.h"

namespace tal {

namespace {

// Every rotation at its centre (tone and equalisers flat), linear volume law.
Setting flat() {
    Setting s;
    for (int k = 0; k < Setting::kContinuous; ++k) s.continuous(k) = 0.5;
    s.taper = kLinear;
    return s;
}

}  // namespace

DiMatch::DiMatch(const Parts& p) {
    Setting s = flat();
    for (int k = 0; k < kVolumePoints; ++k) {
        s.volume = k / double(kVolumePoints - 1);
        volts[k] = std::abs(smallSignalGain(p, s, kLevelHz));
    }
    ceiling = p.clipCeiling / Amp::kSpeakerScale;
    // (s - wa) / (s + wa) leads by 2 atan(wa / w).
    s.volume = 0.5;
    const double lead = std::arg(smallSignalGain(p, s, kPhaseMatchHz));
    // From tan(lead / 2) = wa / w, a lead of 1 rad gives 40 tan 0.5 ≈ 21.9 Hz; the clamp to [0, 3]
    // keeps the corner from going negative or running away near pi.
    allpass = kPhaseMatchHz * std::tan(std::clamp(lead, 0.0, 3.0) / 2);
}

double DiMatch::gain(const Setting& s, double inputVolts) const {
    const double x = potFraction(s.taper, s.volume) * (kVolumePoints - 1);
    // Clamping k to 63 lets full volume (x = 64) use the last segment with t = 1.
    const int k = std::clamp(static_cast<int>(x), 0, kVolumePoints - 2);
    const double t = std::clamp(x - k, 0.0, 1.0);
    const double v = volts[k] + t * (volts[k + 1] - volts[k]);
    return std::min(inputVolts * v / Amp::kSpeakerScale, ceiling);
}

const DiMatch& defaultDiMatch() {
    static const DiMatch match{Parts()};
    return match;
}

}  // namespace tal
