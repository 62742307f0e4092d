// The audio side of an instance for a program that plays it (the standalone,
// the LV2 and VST3 modules): parameter changes from any thread become events
// of the next process call, blocks longer than the activation's maximum are
// split, the host's sample clock counts every frame, the plug-in's own
// reports (its editor's changes) are kept per parameter, and processing
// starts with the first block and stops when the main thread asks.
#pragma once
#include <atomic>
#include <cstdint>

#include "events.h"
#include "instance.h"

namespace host {

class Processor {
public:
    // `channels` of the one input and output port (1 or 2).
    Processor(Instance& inst, uint32_t channels);
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    uint32_t channels() const { return channels_; }
    uint32_t paramCount() const { return static_cast<uint32_t>(inst_.paramIds().size()); }

    // --- any thread
    void setParam(uint32_t position, double value) { pending_.set(position, value); }
    const ParamReports::Report& report(uint32_t position) const { return reports_.at(position); }

    // --- main thread, while no process call runs
    // The waiting changes go in first, so the models start as they ask.
    bool activate(double rate, uint32_t maxFrames);
    void deactivate();
    // While not active: hands the waiting changes to the instance and takes
    // its reports.
    void flushPending();
    // The next process call stops processing and answers (a program ending
    // while its audio thread still runs).
    void requestStop() { stopRequested_ = true; }
    bool stopAnswered() const { return stopAnswered_; }

    // --- audio thread
    // Channel buffers of `frames` each. Silence (and false) while not active,
    // after a stop or when the plug-in fails a block.
    bool process(const float* const* in, float* const* out, uint32_t frames) noexcept;

private:
    void silence(float* const* out, uint32_t frames) const;

    Instance& inst_;
    uint32_t channels_;
    uint32_t maxFrames_ = 0;
    int64_t clock_ = 0;
    PendingChanges pending_;
    ParamReports reports_;
    InputEvents events_;
    std::atomic<bool> stopRequested_{false}, stopAnswered_{false};
};

}  // namespace host
