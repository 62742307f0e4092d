// Convolution with a fixed response (a cabinet's impulse response) at zero
// added latency for any block size: the first taps as a direct-form FIR, the
// rest in FFT partitions that each become due before their output is needed.
//
// Layout for a response of L taps (h[0..L)), in samples:
//   head    taps [0, 256)         direct form, every sample
//   stage 0 taps [256, e0)        blocks of 256, overlap-save FFT of 512,
//                                 done at each 256-sample boundary
//   stage 1 taps [4096, L)        blocks of 2048 (FFT of 4096), only when L
//                                 exceeds kLongFrom; its output is due one
//                                 block after its input completes, so the
//                                 work spreads over that block's eight ticks
// e0 is L for a short response and 4096 when stage 1 is there.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

struct kiss_fftr_state;

namespace tal {

class Convolver {
public:
    // Samples between two boundaries where partition work may run; the
    // direct-form head covers exactly this many taps.
    static constexpr int kTick = 256;
    // Responses longer than this get stage 1: measured at 48 kHz, one stage
    // costs 0.26 % of a core more per second of response, two stages a flat
    // 0.38 %; they cross near 0.75 s (36000 taps).
    static constexpr int kLongFrom = 32768;

    Convolver();
    ~Convolver();
    Convolver(Convolver&&) noexcept;
    Convolver& operator=(Convolver&&) noexcept;

    // Plans for h[0..length) and clears the history. Allocates (throws
    // std::bad_alloc): never on the audio thread. An empty response gives
    // silence.
    void prepare(const float* h, int length);
    // out[k] = sum_j h[j] in[k - j], continuing the previous call; any n >= 0,
    // in == out allowed. Allocates nothing, locks nothing.
    void process(const float* in, float* out, int n);
    // Forgets the input history (silence before the next sample).
    void reset();
    // Continues from where `other`, prepared with the same response, is:
    // its history and the output it has pending. Allocates nothing; false
    // (and nothing copied) when the two were planned differently.
    bool copyStateFrom(const Convolver& other);

    int length() const { return length_; }
    // FFT stages behind the head: 0, 1 or 2 (see the layout above).
    int stageCount() const;

private:
    struct Stage;
    void tick();
    void forward(Stage& s);
    void multiply(Stage& s, int firstPart, int endPart);
    void inverse(Stage& s, uint64_t outputStart);

    int length_ = 0;
    int headTaps_ = 0;             // head length rounded up to the kernel's width
    std::vector<float> headRev_;   // head taps reversed: a dot product per output
    int histSize_ = 0;             // power of two; input stored twice for contiguous windows
    std::vector<float> hist_;
    std::vector<float> pending_;   // partition output waiting for its time, a ring of histSize_
    std::vector<Stage> stages_;
    uint64_t pos_ = 0;             // samples processed since reset
};

}  // namespace tal
