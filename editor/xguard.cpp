/*
 * Swallows X errors on registered connections while a Guard lives and passes others to the handler
 * installed before. Guards nest per thread, and only the outermost one swaps the process handler.
 */
#include "xguard.h"

#include <vector>

namespace vxx {

Reg& reg() {
    static Reg r;
    return r;
}

int& depth() {
    thread_local int d = 0;
    return d;
}

Handler& prevH() {
    thread_local Handler h = nullptr;
    return h;
}

int onError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard<std::mutex> lock(reg().mutex);
        if (reg().displays.count(display)) return 0;
    }
    const Handler previous = prevH();
    // The onError test keeps the handler from calling itself.
    if (previous && previous != onError) return previous(display, event);
    return 0;
}

void addDisplay(Display* d) {
    std::lock_guard<std::mutex> lock(reg().mutex);
    reg().displays.insert(d);
}

void removeDisplay(Display* d) {
    std::lock_guard<std::mutex> lock(reg().mutex);
    reg().displays.erase(d);
}

Guard::Guard() {
    if (depth()++ > 0) return;
    const Handler before = XSetErrorHandler(onError);
    prevH() = before == onError ? nullptr : before;
}

Guard::~Guard() {
    if (--depth() > 0) return;
    std::vector<Display*> displays;
    {
        std::lock_guard<std::mutex> lock(reg().mutex);
        displays.assign(reg().displays.begin(), reg().displays.end());
    }
    for (Display* d : displays) XSync(d, False);
    const Handler replaced = XSetErrorHandler(prevH());
    // If another handler was installed inside the guard, that one is put back instead of the saved
    // one.
    if (replaced != onError) XSetErrorHandler(replaced);
    prevH() = nullptr;
}

}  // namespace vxx
