#include "convolver.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cstring>

namespace tal {

namespace {

// Kernels run over whole vectors of this many floats (AVX-512 width);
// arrays are padded with zeros to it.
constexpr int kLanes = 16;

int padded(int n) { return (n + kLanes - 1) / kLanes * kLanes; }

int powerOfTwoAtLeast(int n) {
    int p = 1;
    while (p < n) p *= 2;
    return p;
}

// Sixteen partial sums that the compiler keeps in vector registers; n is a
// multiple of kLanes.
inline float dotLoop(const float* __restrict a, const float* __restrict b, int n) {
    float acc[kLanes] = {};
    for (int k = 0; k < n; k += kLanes)
        for (int j = 0; j < kLanes; ++j) acc[j] += a[k + j] * b[k + j];
    float sum = 0;
    for (float v : acc) sum += v;
    return sum;
}

// acc += x * h on split complex arrays of n (a multiple of kLanes) bins.
inline void multiplyAddLoop(const float* __restrict xr, const float* __restrict xi, const float* __restrict hr,
                            const float* __restrict hi, float* __restrict ar, float* __restrict ai, int n) {
    for (int k = 0; k < n; ++k) {
        ar[k] += xr[k] * hr[k] - xi[k] * hi[k];
        ai[k] += xr[k] * hi[k] + xi[k] * hr[k];
    }
}

// One version per ISA, picked at load time (as in the engine's kernels).
#if defined(__x86_64__) && !defined(DK_NO_CLONES)
__attribute__((target("arch=x86-64-v4"))) float dot(const float* a, const float* b, int n) { return dotLoop(a, b, n); }
__attribute__((target("arch=x86-64-v3"))) float dot(const float* a, const float* b, int n) { return dotLoop(a, b, n); }
__attribute__((target("default")))
#endif
float dot(const float* a, const float* b, int n) {
    return dotLoop(a, b, n);
}

#if defined(__x86_64__) && !defined(DK_NO_CLONES)
__attribute__((target("arch=x86-64-v4"))) void multiplyAdd(const float* xr, const float* xi, const float* hr,
                                                          const float* hi, float* ar, float* ai, int n) {
    multiplyAddLoop(xr, xi, hr, hi, ar, ai, n);
}
__attribute__((target("arch=x86-64-v3"))) void multiplyAdd(const float* xr, const float* xi, const float* hr,
                                                          const float* hi, float* ar, float* ai, int n) {
    multiplyAddLoop(xr, xi, hr, hi, ar, ai, n);
}
__attribute__((target("default")))
#endif
void multiplyAdd(const float* xr, const float* xi, const float* hr, const float* hi, float* ar, float* ai, int n) {
    multiplyAddLoop(xr, xi, hr, hi, ar, ai, n);
}

struct FftFree {
    void operator()(kiss_fftr_state* s) const { kiss_fftr_free(s); }
};
using FftPtr = std::unique_ptr<kiss_fftr_state, FftFree>;

FftPtr makeFft(int n, bool inverse) {
    FftPtr f(kiss_fftr_alloc(n, inverse ? 1 : 0, nullptr, nullptr));
    if (!f) throw std::bad_alloc();
    return f;
}

}  // namespace

// A uniformly partitioned overlap-save convolution of taps [start, start +
// parts * block): input block j (complete at time T) meets partition p in
// the spectrum, and the sum over p gives output [T + start - block, T + start).
struct Convolver::Stage {
    int block = 0;
    int parts = 0;
    int bins = 0;     // block + 1, padded
    int ticks = 0;    // block / kTick
    bool spread = false;  // start == 2 * block: work spread over the block's ticks
    FftPtr fwd, inv;
    std::vector<float> hRe, hIm;   // parts x bins, scaled by 1 / (2 block)
    std::vector<float> xRe, xIm;   // input spectra of the last `parts` blocks, a ring
    std::vector<float> accRe, accIm;
    std::vector<kiss_fft_cpx> spectrum;
    std::vector<float> frame;      // 2 block
    int newest = 0;                // ring slot of the latest input spectrum
};

Convolver::Convolver() = default;
Convolver::~Convolver() = default;
Convolver::Convolver(Convolver&&) noexcept = default;
Convolver& Convolver::operator=(Convolver&&) noexcept = default;

namespace {

struct StagePlan {
    int block, start, end;
};

// Stage 0 in blocks of one tick right behind the head; a long response moves
// its tail to blocks of eight ticks, whose FFT costs less per tap than
// stage 0's multiplications once there are enough of them (kLongFrom).
std::vector<StagePlan> planStages(int length) {
    constexpr int kTick = Convolver::kTick;
    constexpr int kLongBlock = 8 * kTick;
    if (length <= kTick) return {};
    if (length <= Convolver::kLongFrom) return {{kTick, kTick, length}};
    return {{kTick, kTick, 2 * kLongBlock}, {kLongBlock, 2 * kLongBlock, length}};
}

}  // namespace

void Convolver::prepare(const float* h, int length) {
    Convolver c;
    c.length_ = std::max(length, 0);
    const int head = std::min(c.length_, kTick);
    c.headTaps_ = padded(std::max(head, 1));
    c.headRev_.assign(c.headTaps_, 0.0f);
    for (int k = 0; k < head; ++k) c.headRev_[c.headTaps_ - 1 - k] = h[k];

    int longest = kTick;
    for (const StagePlan& plan : planStages(c.length_)) {
        Stage s;
        s.block = plan.block;
        s.parts = (plan.end - plan.start + plan.block - 1) / plan.block;
        s.bins = padded(plan.block + 1);
        s.ticks = plan.block / kTick;
        s.spread = plan.start == 2 * plan.block;
        s.fwd = makeFft(2 * plan.block, false);
        s.inv = makeFft(2 * plan.block, true);
        const size_t spectra = static_cast<size_t>(s.parts) * s.bins;
        s.hRe.assign(spectra, 0.0f);
        s.hIm.assign(spectra, 0.0f);
        s.xRe.assign(spectra, 0.0f);
        s.xIm.assign(spectra, 0.0f);
        s.accRe.assign(s.bins, 0.0f);
        s.accIm.assign(s.bins, 0.0f);
        s.spectrum.resize(plan.block + 1);
        s.frame.assign(2 * plan.block, 0.0f);
        const float scale = 1.0f / static_cast<float>(2 * plan.block);
        for (int p = 0; p < s.parts; ++p) {
            std::fill(s.frame.begin(), s.frame.end(), 0.0f);
            const int from = plan.start + p * plan.block;
            const int taps = std::min(plan.block, plan.end - from);
            for (int k = 0; k < taps; ++k) s.frame[k] = h[from + k] * scale;
            kiss_fftr(s.fwd.get(), s.frame.data(), s.spectrum.data());
            for (int b = 0; b <= plan.block; ++b) {
                s.hRe[static_cast<size_t>(p) * s.bins + b] = s.spectrum[b].r;
                s.hIm[static_cast<size_t>(p) * s.bins + b] = s.spectrum[b].i;
            }
        }
        longest = std::max(longest, plan.block);
        c.stages_.push_back(std::move(s));
    }
    // History: the longest frame (two blocks) and the head's window; the
    // pending ring holds a spread stage's output until two blocks ahead.
    c.histSize_ = powerOfTwoAtLeast(std::max(2 * longest, c.headTaps_));
    c.hist_.assign(2 * static_cast<size_t>(c.histSize_), 0.0f);
    c.pending_.assign(c.histSize_, 0.0f);
    *this = std::move(c);
}

int Convolver::stageCount() const { return static_cast<int>(stages_.size()); }

void Convolver::reset() {
    std::fill(hist_.begin(), hist_.end(), 0.0f);
    std::fill(pending_.begin(), pending_.end(), 0.0f);
    for (Stage& s : stages_) {
        std::fill(s.xRe.begin(), s.xRe.end(), 0.0f);
        std::fill(s.xIm.begin(), s.xIm.end(), 0.0f);
        std::fill(s.accRe.begin(), s.accRe.end(), 0.0f);
        std::fill(s.accIm.begin(), s.accIm.end(), 0.0f);
        s.newest = 0;
    }
    pos_ = 0;
}

bool Convolver::copyStateFrom(const Convolver& other) {
    if (other.length_ != length_ || other.stages_.size() != stages_.size() || other.hist_.size() != hist_.size())
        return false;
    for (size_t k = 0; k < stages_.size(); ++k)
        if (other.stages_[k].xRe.size() != stages_[k].xRe.size()) return false;
    std::copy(other.hist_.begin(), other.hist_.end(), hist_.begin());
    std::copy(other.pending_.begin(), other.pending_.end(), pending_.begin());
    for (size_t k = 0; k < stages_.size(); ++k) {
        const Stage& from = other.stages_[k];
        Stage& to = stages_[k];
        std::copy(from.xRe.begin(), from.xRe.end(), to.xRe.begin());
        std::copy(from.xIm.begin(), from.xIm.end(), to.xIm.begin());
        std::copy(from.accRe.begin(), from.accRe.end(), to.accRe.begin());
        std::copy(from.accIm.begin(), from.accIm.end(), to.accIm.begin());
        to.newest = from.newest;
    }
    pos_ = other.pos_;
    return true;
}

void Convolver::process(const float* in, float* out, int n) {
    if (hist_.empty()) {
        std::fill(out, out + std::max(n, 0), 0.0f);
        return;
    }
    const uint64_t mask = static_cast<uint64_t>(histSize_) - 1;
    while (n > 0) {
        const int m = std::min(n, kTick - static_cast<int>(pos_ % kTick));
        for (int k = 0; k < m; ++k) {
            const size_t w = (pos_ + k) & mask;
            hist_[w] = hist_[w + histSize_] = in[k];
        }
        for (int k = 0; k < m; ++k) {
            const size_t w = (pos_ + k) & mask;
            const float* window = hist_.data() + w + histSize_ + 1 - headTaps_;
            out[k] = dot(headRev_.data(), window, headTaps_) + pending_[w];
            pending_[w] = 0.0f;
        }
        pos_ += m;
        in += m;
        out += m;
        n -= m;
        if (pos_ % kTick == 0) tick();
    }
}

// At a tick boundary: a stage whose input block just completed transforms it;
// an unspread stage finishes at once (its output starts now), a spread one
// multiplies over its next ticks and finishes at the last (output due one
// block later).
void Convolver::tick() {
    const uint64_t ticks = pos_ / kTick;
    for (Stage& s : stages_) {
        const int phase = static_cast<int>(ticks % s.ticks);
        if (!s.spread) {
            if (phase != 0) continue;
            forward(s);
            multiply(s, 0, s.parts);
            inverse(s, pos_);
            continue;
        }
        const int work = s.ticks - 2;  // ticks between the transform and the inverse
        if (phase == 0) {
            forward(s);
        } else if (phase <= work) {
            multiply(s, s.parts * (phase - 1) / work, s.parts * phase / work);
        } else {
            inverse(s, pos_ + kTick);
        }
    }
}

void Convolver::forward(Stage& s) {
    const uint64_t mask = static_cast<uint64_t>(histSize_) - 1;
    const float* frame = hist_.data() + ((pos_ - 1) & mask) + histSize_ + 1 - 2 * s.block;
    kiss_fftr(s.fwd.get(), frame, s.spectrum.data());
    s.newest = s.newest + 1 == s.parts ? 0 : s.newest + 1;
    float* xr = s.xRe.data() + static_cast<size_t>(s.newest) * s.bins;
    float* xi = s.xIm.data() + static_cast<size_t>(s.newest) * s.bins;
    for (int b = 0; b <= s.block; ++b) {
        xr[b] = s.spectrum[b].r;
        xi[b] = s.spectrum[b].i;
    }
    std::fill(s.accRe.begin(), s.accRe.end(), 0.0f);
    std::fill(s.accIm.begin(), s.accIm.end(), 0.0f);
}

// Y += X[j - p] H[p] for p in [firstPart, endPart).
void Convolver::multiply(Stage& s, int firstPart, int endPart) {
    for (int p = firstPart; p < endPart; ++p) {
        int slot = s.newest - p;
        if (slot < 0) slot += s.parts;
        const size_t x = static_cast<size_t>(slot) * s.bins;
        const size_t hp = static_cast<size_t>(p) * s.bins;
        multiplyAdd(s.xRe.data() + x, s.xIm.data() + x, s.hRe.data() + hp, s.hIm.data() + hp, s.accRe.data(),
                    s.accIm.data(), s.bins);
    }
}

// The valid half of the inverse transform, added to the output of
// [outputStart, outputStart + block).
void Convolver::inverse(Stage& s, uint64_t outputStart) {
    for (int b = 0; b <= s.block; ++b) s.spectrum[b] = {s.accRe[b], s.accIm[b]};
    kiss_fftri(s.inv.get(), s.spectrum.data(), s.frame.data());
    const uint64_t mask = static_cast<uint64_t>(histSize_) - 1;
    const float* y = s.frame.data() + s.block;
    for (int k = 0; k < s.block; ++k) pending_[(outputStart + k) & mask] += y[k];
}

}  // namespace tal
