// The editor's parameter changes and gestures on their way to the host: the
// editor (main thread) pushes, whoever calls the host's event list next (the
// audio thread in process, or the thread of a flush; never two at once)
// takes them. A fixed ring, lock-free, single producer and single consumer:
// the audio thread neither locks nor allocates for it.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

struct EditorEvent {
    enum Kind : int32_t { kValue = 0, kGestureBegin = 1, kGestureEnd = 2 };
    int32_t paramId;
    double value;
    Kind kind;
};

class EditorQueue {
public:
    // Far more than a 33 ms editor tick makes between two host calls.
    static constexpr uint32_t kCapacity = 1024;

    // Producer. False when the ring is too full (a host that never takes its
    // events): the change itself is in the parameter values already, only
    // the host's record of it is lost. Every event but a gesture's end
    // leaves room for one, so an open gesture can always be closed.
    bool push(const EditorEvent& e) {
        const uint32_t tail = tail_.load(std::memory_order_relaxed);
        const uint32_t room = e.kind == EditorEvent::kGestureEnd ? 1 : 2;
        if (kCapacity - (tail - head_.load(std::memory_order_acquire)) < room) return false;
        ring_[tail % kCapacity] = e;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    // Consumer: the oldest event, false when there is none.
    bool pop(EditorEvent* e) {
        const uint32_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        *e = ring_[head % kCapacity];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

private:
    std::array<EditorEvent, kCapacity> ring_{};
    std::atomic<uint32_t> head_{0}, tail_{0};
};
