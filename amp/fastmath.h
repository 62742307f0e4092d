// exp, log and log1p for the device models, inline and within a few ulp of
// libm's over the ranges the devices use. The libm calls (and their
// generic range handling) were a sixth of a clipping step.
#pragma once
#include <cstdint>
#include <cstring>

namespace tal::fastmath {

constexpr double kLn2Hi = 6.93147180369123816490e-01;  // ln 2, low 32 bits zero: k * kLn2Hi is exact
constexpr double kLn2Lo = 1.90821492927058770002e-10;  // ln 2 - kLn2Hi

// 2^k for -1022 <= k <= 1023.
inline double pow2(int64_t k) {
    const uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
    double r;
    std::memcpy(&r, &bits, sizeof r);
    return r;
}

// 2 atanh(s) / s = 2 (1 + s^2/3 + s^4/5 + ... + s^18/19) for |s| <= 0.1716:
// the remainder is below 3e-17.
inline double atanhSeries(double s) {
    const double t = s * s;
    double p = 1.0 / 19;
    p = p * t + 1.0 / 17;
    p = p * t + 1.0 / 15;
    p = p * t + 1.0 / 13;
    p = p * t + 1.0 / 11;
    p = p * t + 1.0 / 9;
    p = p * t + 1.0 / 7;
    p = p * t + 1.0 / 5;
    p = p * t + 1.0 / 3;
    return 2 * (p * t + 1);
}

// e^x for x < 700 (0 below -700, where e^x < 1e-304): x = k ln2 + r with
// |r| <= ln2 / 2, e^r by its Taylor series to r^12 / 12! (remainder below 2e-16).
inline double exp(double x) {
    if (x < -700) return 0;
    constexpr double kLog2e = 1.4426950408889634;
    constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
    const double k = (x * kLog2e + kRound) - kRound;
    const double r = (x - k * kLn2Hi) - k * kLn2Lo;
    double p = 1.0 / 479001600;
    p = p * r + 1.0 / 39916800;
    p = p * r + 1.0 / 3628800;
    p = p * r + 1.0 / 362880;
    p = p * r + 1.0 / 40320;
    p = p * r + 1.0 / 5040;
    p = p * r + 1.0 / 720;
    p = p * r + 1.0 / 120;
    p = p * r + 1.0 / 24;
    p = p * r + 1.0 / 6;
    p = p * r + 0.5;
    p = p * r + 1;
    p = p * r + 1;
    return p * pow2(static_cast<int64_t>(k));
}

// e^x - 1 for 0 <= x < 700, without the cancellation near 0.
inline double expm1(double x) {
    if (x >= 0.35) return exp(x) - 1;
    // x (1 + x/2 + ... + x^12/13!): remainder below 2e-17 of the value
    double p = 1.0 / 6227020800;
    p = p * x + 1.0 / 479001600;
    p = p * x + 1.0 / 39916800;
    p = p * x + 1.0 / 3628800;
    p = p * x + 1.0 / 362880;
    p = p * x + 1.0 / 40320;
    p = p * x + 1.0 / 5040;
    p = p * x + 1.0 / 720;
    p = p * x + 1.0 / 120;
    p = p * x + 1.0 / 24;
    p = p * x + 1.0 / 6;
    p = p * x + 0.5;
    return x * (p * x + 1);
}

// log(y) for a normal y > 0: y = 2^e m with m in [sqrt(1/2), sqrt 2),
// log m = 2 atanh((m - 1) / (m + 1)).
inline double log(double y) {
    constexpr uint64_t kMantissa = (uint64_t{1} << 52) - 1;
    constexpr double kSqrt2 = 1.4142135623730951;
    uint64_t bits;
    std::memcpy(&bits, &y, sizeof bits);
    int64_t e = static_cast<int64_t>(bits >> 52) - 1023;
    bits = (bits & kMantissa) | (uint64_t{1023} << 52);
    double m;
    std::memcpy(&m, &bits, sizeof m);
    if (m > kSqrt2) {
        m *= 0.5;
        ++e;
    }
    const double s = (m - 1) / (m + 1);
    const double de = static_cast<double>(e);
    return de * kLn2Hi + (de * kLn2Lo + s * atanhSeries(s));
}

// log(1 + w) for 0 <= w <= 1, without the rounding of 1 + w: above
// sqrt 2 - 1, log(1 + w) = ln 2 + log((1 + w) / 2).
inline double log1pUnit(double w) {
    constexpr double kSqrt2Minus1 = 0.41421356237309503;
    if (w > kSqrt2Minus1) {
        const double s = (w - 1) / (w + 3);
        return kLn2Hi + (kLn2Lo + s * atanhSeries(s));
    }
    const double s = w / (2 + w);
    return s * atanhSeries(s);
}

}  // namespace tal::fastmath
