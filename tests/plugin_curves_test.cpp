// Response curves for the editor, computed headless from a record.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "core.h"
#include "plugin.h"
#include "response.h"

namespace {

bool waitReady(Plugin& p) {
    for (int k = 0; k < 4000 && !p.plot.ready; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return p.plot.ready.exchange(false);
}

}  // namespace

TEST(Curves, EmptyUntilTheJobDeliversThenTwoCurves) {
    Plugin p;
    p.sampleRate = 44100;
    std::vector<double> cur{1, 2}, ref{3};
    curves(&p, cur, ref);
    EXPECT_TRUE(cur.empty());
    EXPECT_TRUE(ref.empty());
    EXPECT_TRUE(p.plot.busy || p.plot.ready);
    curves(&p, cur, ref);  // still running: no second job
    ASSERT_TRUE(waitReady(p));
    curves(&p, cur, ref);
    ASSERT_EQ(cur.size(), 120u);
    ASSERT_EQ(ref.size(), 120u);
    EXPECT_EQ(p.plot.coreRate, 44100);
    // The parameters' defaults sit at volume 5, tone and EQ flat: same curve.
    for (int k = 0; k < 120; ++k) EXPECT_NEAR(cur[k], ref[k], 1e-9) << k;
    // Flat within the circuit's own response: coupling high-passes below
    // 50 Hz, nothing else beyond a few dB.
    for (int k = 0; k < 120; ++k) {
        const double f = tal::curveFrequency(k);
        if (f > 60 && f < 12000) {
            EXPECT_LT(std::fabs(ref[k]), 3.0) << f;
        }
        EXPECT_GE(ref[k], -240);
    }
    EXPECT_NEAR(tal::curveFrequency(59), 20 * std::pow(1000.0, 59.0 / 119), 1e-9);
    EXPECT_NEAR(tal::curveFrequency(119), 20000, 1e-9);

    p.shared.params[3].store(5);  // bass up: the current curve rises at the low end
    curves(&p, cur, ref);
    EXPECT_GT(cur[20] - ref[20], 6.0);

    p.sampleRate = 48000;  // a new rate needs a new plot core
    curves(&p, cur, ref);
    EXPECT_TRUE(cur.empty());
    ASSERT_TRUE(waitReady(p));
    curves(&p, cur, ref);
    EXPECT_EQ(cur.size(), 120u);
    EXPECT_EQ(p.plot.coreRate, 48000);
}
