// Hands objects built on another thread to the audio thread, and the ones
// the audio thread gives up back to be freed elsewhere: the audio thread only
// exchanges pointers (it allocates nothing, locks nothing, frees nothing).
// One audio thread takes and retires; any other threads offer and free.
#pragma once
#include <atomic>
#include <memory>

namespace tal {

template <class T>  // T has a member `T* next` that links the retired ones
class Handover {
public:
    Handover() = default;
    ~Handover() {
        delete ready_.exchange(nullptr);
        freeRetired();
    }
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;

    // Builder thread: offers t. An earlier offer not taken yet is freed here.
    void offer(std::unique_ptr<T> t) { delete ready_.exchange(t.release()); }
    // Audio thread: the latest offer (now the caller's), or null.
    T* take() { return ready_.exchange(nullptr); }
    // Audio thread: gives t up (null is ignored).
    void retire(T* t) {
        if (!t) return;
        T* head = retired_.load();
        do {
            t->next = head;
        } while (!retired_.compare_exchange_weak(head, t));
    }
    // Main thread (or any but the audio thread): frees what was given up.
    void freeRetired() {
        for (T* t = retired_.exchange(nullptr); t;) {
            T* next = t->next;
            delete t;
            t = next;
        }
    }
    bool hasOffer() const { return ready_.load() != nullptr; }

private:
    std::atomic<T*> ready_{nullptr};
    std::atomic<T*> retired_{nullptr};
};

}  // namespace tal
