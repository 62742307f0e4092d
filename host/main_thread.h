// A thread that stands in for the host's main thread: it answers the
// plug-in's request_callback with on_main_thread, for front ends whose own
// host gives the plug-in no main-thread callback (LV2, VST3). Its calls
// hold the instance's main-thread lock.
#pragma once
#include <semaphore.h>

#include <atomic>
#include <thread>

#include "instance.h"

namespace host {

class MainThreadStandIn {
public:
    explicit MainThreadStandIn(Instance& inst);
    ~MainThreadStandIn();
    MainThreadStandIn(const MainThreadStandIn&) = delete;
    MainThreadStandIn& operator=(const MainThreadStandIn&) = delete;

private:
    static void wake(void* self);
    void serve();
    Instance& inst_;
    sem_t wake_{};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace host
