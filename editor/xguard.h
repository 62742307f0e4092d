// Keeps X protocol errors of the editor's connections away from the host's
// own error handler. Every entry point that talks to the X server holds a
// Guard; the registry lists the connections the editor opened in this process.
#pragma once
#include <X11/Xlib.h>

#include <mutex>
#include <set>

namespace vxx {

using Handler = int (*)(Display*, XErrorEvent*);

struct Reg {
    std::mutex mutex;
    std::set<Display*> displays;
};

// The one process-wide registry.
Reg& reg();
// Per thread: nesting depth of live guards, and the handler installed before
// the outermost one (null when none).
int& depth();
Handler& prevH();

// Ignores errors on registered connections; others go to the previous handler.
int onError(Display* display, XErrorEvent* event);

void addDisplay(Display* d);
void removeDisplay(Display* d);

// Installs onError for the outermost guard on this thread; on leaving it
// syncs every registered connection (so their errors arrive while onError is
// still installed) and puts the previous handler back.
class Guard {
public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

}  // namespace vxx
