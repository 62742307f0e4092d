/*
 * Serves the plug-in's CLAP GUI calls with an embedded X11 editor: it opens the display, creates
 * the talgui::Gui, sizes it, parents it, shows and hides it, and drives it from a host timer. An
 * edit in the editor sets the parameter at once, then is queued as gesture-framed events for the
 * host, followed by a flush request. Editor state is reached under the recursive editor mutex; the
 * timer tick only tries that lock, so it never waits. Snapshots draw through a temporary Gui wired
 * to the same plug-in.
 */
#include "editor_shell.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gui.h"
#include "impulse_folders.h"
#include "presets.h"
#include "snapshot.h"
#include "tick.h"
#include "xguard.h"

namespace {

// About 30 ticks a second. Widths outside kMinWidth..kMaxWidth are refused or clamped.
constexpr uint32_t kTimerPeriodMs = 33;
constexpr double kMinWidth = 700, kMaxWidth = 2600;
// A host that derives the height from the resize hints may round it the other way.
constexpr uint32_t kHeightSlack = 1;
// The installation's impulse responses, beside its presets (from lib/clap up).
constexpr char kImpulsesFromClapDir[] = "/../../share/talvor-iii/impulses";

// Null when the host offers no get_extension or lacks the extension.
const clap_host_params_t* hostParams(const Plugin* p) {
    if (!p->host || !p->host->get_extension) return nullptr;
    return static_cast<const clap_host_params_t*>(p->host->get_extension(p->host, CLAP_EXT_PARAMS));
}

const clap_host_timer_support_t* hostTimers(const Plugin* p) {
    if (!p->host || !p->host->get_extension) return nullptr;
    return static_cast<const clap_host_timer_support_t*>(p->host->get_extension(p->host, CLAP_EXT_TIMER_SUPPORT));
}

// Accepts a width only if it is already within range, and a height within kHeightSlack of the
// design-aspect height. Width 2700 clamps to 2600 and is refused.
bool sizeAllowed(uint32_t width, uint32_t height) {
    uint32_t w = width, h = height;
    guiAdjustSize(&w, &h);
    return w == width && (h > height ? h - height : height - h) <= kHeightSlack;
}

// Asks the host to call flush, so the queued events reach it even while no audio is processed.
void requestFlush(const Plugin* p) {
    const clap_host_params_t* params = hostParams(p);
    if (params && params->request_flush) params->request_flush(p->host);
}

void pushEvent(Plugin* p, int id, double value, EditorEvent::Kind kind) {
    // A full ring drops the event; the parameter value is already set.
    p->editor.events.push({id, value, kind});
}

// Opens a gesture on the host's side; false when the queue has no room
// (then no end follows either).
bool beginGesture(Plugin* p, int id) { return p->editor.events.push({id, 0, EditorEvent::kGestureBegin}); }

// A change outside a drag is a complete gesture of its own.
void setFromEditor(Plugin* p, int id, double value) {
    if (id < 0 || id >= kParamCount) return;
    const double v = clampParam(id, value);
    // An unchanged value queues nothing and requests no flush.
    if (v == p->param(id)) return;
    p->setParam(id, v);
    // Inside an open drag on this parameter only the value is sent. Otherwise a begin, value, end
    // triple is sent, but only when the begin fits. The value may still be dropped, yet the end
    // fits, because the begin left room for it.
    if (p->editor.gestureParam == id) {
        pushEvent(p, id, v, EditorEvent::kValue);
    } else if (beginGesture(p, id)) {
        pushEvent(p, id, v, EditorEvent::kValue);
        pushEvent(p, id, 0, EditorEvent::kGestureEnd);
    }
    requestFlush(p);
    if (id == kOversampling) onMainThread(p);  // start the rebuild without waiting for the host
}

void gestureFromEditor(Plugin* p, int id, bool begin) {
    if (id < 0 || id >= kParamCount) return;
    int& open = p->editor.gestureParam;
    if (begin) {
        // A new begin first closes the open gesture. When the begin does not fit, no gesture
        // counts as open, so no end is sent later.
        if (open >= 0) pushEvent(p, open, 0, EditorEvent::kGestureEnd);
        open = beginGesture(p, id) ? id : -1;
    } else {
        // An end for any parameter but the open one is ignored.
        if (id != open) return;
        open = -1;
        pushEvent(p, id, 0, EditorEvent::kGestureEnd);
    }
    requestFlush(p);
}

void connect(Plugin* p, talgui::Gui& g) {
    // The lambdas hold p itself, so a Gui must not outlive the plug-in.
    g.getValue = [p](int id) { return p->param(id); };
    g.setValue = [p](int id, double v) { setFromEditor(p, id, v); };
    g.getStatus = [p] { return p->editor.statusText; };
    g.gesture = [p](int id, bool begin) { gestureFromEditor(p, id, begin); };
    g.resetPeak = [p] {
        // The shown peak drops at once, and peakResetRequest is raised for the side that measures
        // it.
        p->shared.inputPeak.exchange(0.0);
        p->shared.peakResetRequest.exchange(true);
    };
    g.getCurves = [p](std::vector<double>& now, std::vector<double>& ref) { curves(p, now, ref); };
    g.getCabinetCurve = [p](std::vector<double>& curve) { cabinetCurve(p, curve); };
    g.loadImpulse = [p](const std::string& path, std::string& message) { return loadImpulse(p, path, &message); };
    g.impulseDescription = [p] { return impulseDescription(p); };
    g.impulsePath = [p] { return impulsePath(p); };
    g.impulseProblem = [p] { return impulseProblem(p); };
}

std::string installedImpulseFolder() {
    const std::string module = thisModulePath();
    const size_t slash = module.rfind('/');
    // The folder lies relative to the module's own directory; it is empty when the module path has
    // no slash.
    return slash == std::string::npos ? "" : module.substr(0, slash) + kImpulsesFromClapDir;
}

talgui::AudioReadings readAudio(const Plugin* p) {
    talgui::AudioReadings r;
    r.inputPeak = p->shared.inputPeak.load();
    r.cpuLoad = p->shared.cpuLoad.load();
    r.idle = p->shared.idle.load();
    r.active = p->shared.active.load();
    // An inactive instance has no models: it shows the factor its activation will build.
    r.osFactor = r.active ? p->models.osFactor.load() : desiredFactor(p);
    r.sampleRate = p->sampleRate;
    r.running = audioRunning(p);
    for (int k = 0; k < 5; ++k) r.meters[k] = p->shared.meters[k].load();
    return r;
}

// Readings published before the audio stopped are stale when it comes back:
// load and meters restart from rest.
void forgetStaleReadings(Plugin* p) {
    p->shared.cpuLoad = 0.0;
    for (auto& m : p->shared.meters) m = 0.0;
}

void statusBlock(Plugin* p, talgui::Gui& g) {
    const talgui::AudioReadings r = readAudio(p);
    // While the audio is stopped, load and meters read zero rather than their last values.
    if (!r.running) forgetStaleReadings(p);
    // exchange consumes the ready flag, so each new plot clears the keys only once.
    if (p->plot.ready.exchange(false)) {
        // Ask for the new curves on a frame of their own: a quiet editor may present none for a long time.
        g.plotKey.clear();
        g.cabinetKey.clear();
        g.lastSignature.clear();
    }
    talgui::updateStatus({p->editor.statusText, p->editor.statusTicks}, talgui::formatStatus(r));
    talgui::takeReadings(g, r);
}

void endOpenGesture(Plugin* p) {
    const int id = p->editor.gestureParam;
    if (id < 0 || id >= kParamCount) return;
    // Clearing the open id first keeps a second end from being sent for the same gesture.
    p->editor.gestureParam = -1;
    pushEvent(p, id, 0, EditorEvent::kGestureEnd);
    requestFlush(p);
}

void unregisterTimer(Plugin* p) {
    const clap_host_timer_support_t* timers = hostTimers(p);
    if (!timers || p->editor.timerId == CLAP_INVALID_ID) return;
    if (timers->unregister_timer) timers->unregister_timer(p->host, p->editor.timerId);
    p->editor.timerId = CLAP_INVALID_ID;
}

void deleteGui(Plugin* p) {
    // The mutex is recursive because guiDestroy and closeEditor call this while already holding
    // it.
    std::lock_guard<std::recursive_mutex> lock(p->editor.mutex);
    delete p->editor.gui;
    p->editor.gui = nullptr;
}

}  // namespace

bool guiCreate(Plugin* p, const char* api, bool floating) {
    vxx::Guard guard;
    // Only embedded X11 windows are offered.
    if (!api || std::strcmp(api, CLAP_WINDOW_API_X11) != 0 || floating) return false;
    {
        std::lock_guard<std::recursive_mutex> lock(p->editor.mutex);
        // The display is opened once and kept across create and destroy; only closeEditor closes
        // it.
        if (!p->editor.display) {
            vxx::Guard nested;
            Display* d = XOpenDisplay(nullptr);
            if (!d) return false;
            vxx::addDisplay(d);
            p->editor.display = d;
        }
        // An existing Gui is reused with its state.
        if (!p->editor.gui) {
            auto* g = new talgui::Gui();
            connect(p, *g);
            g->chooser.folders = talgui::impulseFolders(installedImpulseFolder());
            p->editor.gui = g;
        }
        p->editor.height = talgui::kDesignHeight * p->editor.width / talgui::kDesignWidth;
    }
    const clap_host_timer_support_t* timers = hostTimers(p);
    // Registered only once. Without host timer support, timerId stays invalid and no tick arrives.
    if (timers && timers->register_timer && p->editor.timerId == CLAP_INVALID_ID)
        timers->register_timer(p->host, kTimerPeriodMs, &p->editor.timerId);
    return true;
}

void guiDestroy(Plugin* p) {
    vxx::Guard guard;
    // The open gesture is closed before teardown, so the host is not left inside a drag. XSync
    // then flushes the requests the deleted Gui made; the display stays open.
    endOpenGesture(p);
    unregisterTimer(p);
    std::lock_guard<std::recursive_mutex> lock(p->editor.mutex);
    deleteGui(p);
    if (p->editor.display) XSync(p->editor.display, False);
}

bool guiSetSize(Plugin* p, uint32_t width, uint32_t height) {
    // Checked before locking: a refused size changes nothing.
    if (!sizeAllowed(width, height)) return false;
    vxx::Guard guard;
    std::lock_guard<std::recursive_mutex> lock(p->editor.mutex);
    p->editor.width = width;
    p->editor.height = height;
    if (p->editor.gui) p->editor.gui->resize(static_cast<int>(width), static_cast<int>(height));
    return true;
}

bool guiSetParent(Plugin* p, unsigned long window) {
    vxx::Guard guard;
    std::lock_guard<std::recursive_mutex> lock(p->editor.mutex);
    if (!p->editor.gui) return false;
    // The old window is dropped before attaching to the new parent. Without a display, the call
    // fails after dropping it.
    p->editor.gui->dropWindow();
    if (!p->editor.display) return false;
    p->editor.gui->attach(p->editor.display, window, static_cast<int>(std::lround(p->editor.width)),
                   static_cast<int>(std::lround(p->editor.height)));
    return true;
}

bool guiShow(Plugin* p) {
    vxx::Guard guard;
    std::lock_guard<std::recursive_mutex> lock(p->editor.mutex);
    if (!p->editor.gui) return false;
    p->editor.gui->show();
    return true;
}

bool guiHide(Plugin* p) {
    vxx::Guard guard;
    std::lock_guard<std::recursive_mutex> lock(p->editor.mutex);
    if (!p->editor.gui) return false;
    p->editor.gui->hide();
    return true;
}

void guiAdjustSize(uint32_t* width, uint32_t* height) {
    // A width of 500 becomes 700; the height follows the design aspect, rounded.
    const double w = std::clamp(static_cast<double>(*width), kMinWidth, kMaxWidth);
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(std::lround(w * talgui::kDesignHeight / talgui::kDesignWidth));
}

void editorTick(Plugin* p) {
    vxx::Guard guard;
    // try_to_lock skips the tick while another thread holds the editor, instead of blocking the
    // host's timer thread.
    std::unique_lock<std::recursive_mutex> lock(p->editor.mutex, std::try_to_lock);
    if (!lock.owns_lock() || !p->editor.gui) return;
    // No exception escapes into the host.
    try {
        {
            std::unique_lock<std::recursive_mutex> again(p->editor.mutex, std::try_to_lock);
            if (again.owns_lock()) statusBlock(p, *p->editor.gui);
        }
        p->editor.gui->pump();
    } catch (...) {
        // A failed tick shows nothing new; the next one starts afresh.
    }
}

void closeEditor(Plugin* p) {
    // Unlike guiDestroy, this also closes the display and forgets it, after flushing its requests.
    unregisterTimer(p);
    vxx::Guard guard;
    std::lock_guard<std::recursive_mutex> lock(p->editor.mutex);
    deleteGui(p);
    if (!p->editor.display) return;
    XSync(p->editor.display, False);
    vxx::removeDisplay(p->editor.display);
    XCloseDisplay(p->editor.display);
    p->editor.display = nullptr;
}

uint32_t snapshotHeight(uint32_t width) {
    // Zero marks a width outside the range; drawSnapshot then fails.
    if (width < kMinWidth || width > kMaxWidth) return 0;
    return static_cast<uint32_t>(talgui::frameHeight(static_cast<int>(width)));
}

// Returns -1 on failure, 0 when drawn without response curves and 1 with them. The status text is
// fixed once, from the current readings.
int32_t drawSnapshot(Plugin* p, uint32_t width, uint8_t* pixels, uint32_t stride) {
    if (snapshotHeight(width) == 0) return -1;
    std::lock_guard<std::recursive_mutex> lock(p->editor.mutex);
    talgui::Gui g;
    connect(p, g);
    const talgui::AudioReadings r = readAudio(p);
    talgui::takeReadings(g, r);
    const std::string status = talgui::formatStatus(r);
    g.getStatus = [status] { return status; };
    g.width = static_cast<int>(width);
    if (!talgui::drawFrame(g, pixels, static_cast<int>(stride))) return -1;
    return g.curveNow.empty() ? 0 : 1;
}
