// The convolver against a direct double-precision convolution, at host block
// sizes that do and do not divide its internal ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "convolver.h"

using tal::Convolver;

namespace {

std::vector<float> noise(int n, unsigned seed, double amp) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-amp, amp);
    std::vector<float> v(n);
    for (float& x : v) x = static_cast<float>(u(rng));
    return v;
}

std::vector<float> delayedImpulse(int delay, float gain) {
    std::vector<float> h(delay + 1, 0.0f);
    h[delay] = gain;
    return h;
}

// Exponentially decaying noise (60 dB over its length), unit energy.
std::vector<float> decayingTail(int n, unsigned seed) {
    std::vector<float> h = noise(n, seed, 1.0);
    double energy = 0;
    for (int k = 0; k < n; ++k) {
        h[k] *= static_cast<float>(std::pow(10.0, -3.0 * k / n));
        energy += double(h[k]) * h[k];
    }
    for (float& v : h) v = static_cast<float>(v / std::sqrt(energy));
    return h;
}

double directOutput(const std::vector<float>& h, const std::vector<float>& x, int k) {
    double y = 0;
    for (int j = 0; j < static_cast<int>(h.size()) && j <= k; ++j) y += double(h[j]) * x[k - j];
    return y;
}

// Runs x through in blocks taken in turn from `blocks`.
std::vector<float> convolveInBlocks(Convolver& c, const std::vector<float>& x, const std::vector<int>& blocks) {
    std::vector<float> y(x.size());
    size_t at = 0;
    for (size_t b = 0; at < x.size(); ++b) {
        const int n = std::min<int>(blocks[b % blocks.size()], static_cast<int>(x.size() - at));
        c.process(x.data() + at, y.data() + at, n);
        at += n;
    }
    return y;
}

// Every output sample up to `dense`, then every 7th (7 is prime to the
// internal block sizes, so every phase of them is seen).
double worstError(const std::vector<float>& h, const std::vector<float>& x, const std::vector<float>& y, int dense) {
    double worst = 0;
    for (int k = 0; k < static_cast<int>(x.size()); k += k < dense ? 1 : 7)
        worst = std::max(worst, std::fabs(y[k] - directOutput(h, x, k)));
    return worst;
}

struct Response {
    const char* name;
    std::vector<float> h;
    int stages;  // FFT stages the plan uses
};

std::vector<Response> responses() {
    return {
        {"identity", {1.0f}, 0},
        {"short FIR", {0.5f, -0.25f, 0.125f, 0.0625f, -0.5f, 0.03125f, 0.2f}, 0},
        {"impulse in stage 0", delayedImpulse(3000, 0.7f), 1},
        {"impulse in stage 1", delayedImpulse(41000, -0.9f), 2},
        {"200 ms tail", decayingTail(9600, 7), 1},
        {"1.5 s tail", decayingTail(72000, 8), 2},
    };
}

}  // namespace

// The output does not depend on how the host splits the audio: every block
// plan gives the same samples, bit for bit.
TEST(Convolver, MatchesDirectConvolutionWithoutLatencyAtEveryBlockSize) {
    const std::vector<std::vector<int>> blockPlans = {{1}, {17}, {64}, {1000}, {4096}, {1, 17, 4096, 64, 3, 1000, 255, 2}};
    for (const Response& r : responses()) {
        Convolver c;
        c.prepare(r.h.data(), static_cast<int>(r.h.size()));
        EXPECT_EQ(c.stageCount(), r.stages) << r.name;
        const std::vector<float> x = noise(static_cast<int>(r.h.size()) + 9000, 3, 0.5);
        std::vector<float> first;
        for (const std::vector<int>& blocks : blockPlans) {
            c.reset();
            const std::vector<float> y = convolveInBlocks(c, x, blocks);
            if (first.empty()) {
                first = y;
                EXPECT_LT(worstError(r.h, x, y, 6000), 1e-6) << r.name;
            }
            EXPECT_EQ(y, first) << r.name << ", first block size " << blocks[0];
        }
    }
}

TEST(Convolver, WorksInPlaceAndResetForgetsTheHistory) {
    const std::vector<float> h = decayingTail(40000, 11);
    const std::vector<float> x = noise(50000, 12, 0.5);
    Convolver c;
    c.prepare(h.data(), static_cast<int>(h.size()));
    std::vector<float> y = x;
    for (size_t at = 0; at < y.size(); at += 333)
        c.process(y.data() + at, y.data() + at, static_cast<int>(std::min<size_t>(333, y.size() - at)));
    c.reset();
    EXPECT_EQ(convolveInBlocks(c, x, {512}), y);
    EXPECT_LT(worstError(h, x, y, 0), 1e-6);
}

TEST(Convolver, UnpreparedOrEmptyGivesSilence) {
    const std::vector<float> x = noise(1000, 5, 1.0);
    Convolver unprepared, empty;
    empty.prepare(nullptr, 0);
    for (Convolver* c : {&unprepared, &empty}) {
        const std::vector<float> y = convolveInBlocks(*c, x, {100});
        EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return v == 0.0f; }));
    }
}
