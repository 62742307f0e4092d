/*
 * Drives one Instance from an audio callback. Parameter changes queued in PendingChanges are
 * drained into InputEvents at the start of each process call, and the plug-in's output events go
 * to ParamReports. process starts processing lazily, splits long blocks into chunks of at most
 * maxFrames_, and answers a stop request itself.
 */
#include "processor.h"

#include <algorithm>

#include "process_call.h"

namespace host {

Processor::Processor(Instance& inst, uint32_t channels)
    : inst_(inst), channels_(channels == 1 ? 1 : 2), pending_(inst.paramIds()), reports_(inst.paramIds()) {
    events_.reserve(inst.paramIds().size());
}

bool Processor::activate(double rate, uint32_t maxFrames) {
    flushPending();
    // At least one frame, so the chunk loop in process always advances.
    maxFrames_ = std::max<uint32_t>(1, maxFrames);
    clock_ = 0;
    stopRequested_ = stopAnswered_ = false;
    return inst_.activate(rate, 1, maxFrames_);
}

void Processor::deactivate() { inst_.deactivate(); }

void Processor::flushPending() {
    // While active, the queue belongs to the audio thread.
    if (inst_.active()) return;
    events_.clear();
    pending_.takeInto(events_);
    inst_.flush(events_, &reports_.list());
}

void Processor::silence(float* const* out, uint32_t frames) const {
    for (uint32_t c = 0; c < channels_; ++c) std::fill(out[c], out[c] + frames, 0.0f);
}

bool Processor::process(const float* const* in, float* const* out, uint32_t frames) noexcept {
    if (!inst_.active() || stopAnswered_) {
        silence(out, frames);
        return false;
    }
    if (stopRequested_) {
        if (inst_.processing()) inst_.stopProcessing();
        stopAnswered_ = true;
        silence(out, frames);
        return false;
    }
    if (!inst_.processing() && !inst_.startProcessing()) {
        silence(out, frames);
        return false;
    }
    events_.clear();
    pending_.takeInto(events_);
    bool ok = true;
    const float* inAt[2];
    float* outAt[2];
    AudioIo io;
    io.inChannels = io.outChannels = channels_;
    io.in32 = inAt;
    io.out32 = outAt;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(maxFrames_, frames - done);
        for (uint32_t c = 0; c < channels_; ++c) {
            inAt[c] = in[c] + done;
            outAt[c] = out[c] + done;
        }
        // Queued changes travel with the first chunk only. With 1000 frames and maxFrames_ 256,
        // the chunks are 256, 256, 256 and 232, and only the first carries events.
        const clap_input_events_t* ev = done == 0 ? events_.clap() : nullptr;
        if (callProcess(inst_.plugin(), io, n, clock_, ev, reports_.list().clap()) == CLAP_PROCESS_ERROR) {
            silence(outAt, n);
            ok = false;
        }
        clock_ += n;
        done += n;
    }
    return ok;
}

}  // namespace host
