#include "main_thread.h"

#include <chrono>

namespace host {

namespace {

// A pending request is served at once, a repeated one (a build that failed
// and is retried) no more often than this: the stand-in never spins.
constexpr auto kPause = std::chrono::milliseconds(10);

}  // namespace

MainThreadStandIn::MainThreadStandIn(Instance& inst) : inst_(inst) {
    sem_init(&wake_, 0, 0);
    thread_ = std::thread([this] { serve(); });
    inst_.hostSide().onCallbackRequest(wake, this);
    // A request made before the stand-in listened is served at once.
    sem_post(&wake_);
}

MainThreadStandIn::~MainThreadStandIn() {
    inst_.hostSide().onCallbackRequest(nullptr, nullptr);
    quit_ = true;
    sem_post(&wake_);
    if (thread_.joinable()) thread_.join();
    sem_destroy(&wake_);
}

// sem_post neither blocks nor allocates: safe from the audio thread.
void MainThreadStandIn::wake(void* self) { sem_post(&static_cast<MainThreadStandIn*>(self)->wake_); }

void MainThreadStandIn::serve() {
    for (;;) {
        while (sem_wait(&wake_) != 0) {
        }
        if (quit_) return;
        if (inst_.valid()) inst_.pumpMainThread();
        std::this_thread::sleep_for(kPause);
    }
}

}  // namespace host
