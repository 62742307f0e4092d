// The VST3 module's editor in a small VST3 host of the test's own (the C ABI
// through DPF's travesty headers), in a real X server: the host attaches
// the view to its window and runs the view's timer; the panel shows, a drag
// on the Volume knob reaches the host as a parameter edit, the running
// instance plays what the editor shows, and a host resize keeps the
// editor's aspect ratio.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tables.h"
#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"
#include "travesty/host.h"
#include "travesty/message.h"
#include "travesty/view.h"

// Last: Xlib defines None, Status, Bool.
#include <X11/Xlib.h>

#include "host_window_fixture.h"
#include "xsession.h"

namespace {

// ---------------------------------------------------------------- the host's objects
// A VST3 object is a pointer to its table of functions; these are
// owned by the test and live as long as it, so reference counts are moot.

uint32_t V3_API refNoop(void*) { return 1; }

template <class Self>
v3_result V3_API queryOnly(void* self, const v3_tuid iid, void** obj) {
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, Self::kIid)) {
        *obj = self;
        return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
}

// The attributes of a message (DPF's controller and view talk through them).
struct AttributeList {
    const v3_attribute_list_cpp* vtbl;
    static constexpr const v3_tuid& kIid = v3_attribute_list_iid;
    std::map<std::string, int64_t> ints;
    std::map<std::string, double> floats;
    std::map<std::string, std::vector<uint8_t>> blobs;
    std::map<std::string, std::vector<int16_t>> strings;

    static AttributeList* of(void* self) { return static_cast<AttributeList*>(self); }
    template <class Map, class V>
    static v3_result get(const Map& m, const char* id, V* out) {
        const auto it = m.find(id);
        if (it == m.end()) return V3_FALSE;
        *out = it->second;
        return V3_OK;
    }
    static const v3_attribute_list_cpp kVtbl;
};
const v3_attribute_list_cpp AttributeList::kVtbl = {
    {queryOnly<AttributeList>, refNoop, refNoop},
    {[](void* s, const char* id, int64_t v) -> v3_result { return of(s)->ints[id] = v, V3_OK; },
     [](void* s, const char* id, int64_t* v) { return get(of(s)->ints, id, v); },
     [](void* s, const char* id, double v) -> v3_result { return of(s)->floats[id] = v, V3_OK; },
     [](void* s, const char* id, double* v) { return get(of(s)->floats, id, v); },
     [](void* s, const char* id, const int16_t* text) -> v3_result {
         std::vector<int16_t>& t = of(s)->strings[id];
         t.clear();
         for (; *text; ++text) t.push_back(*text);
         t.push_back(0);
         return V3_OK;
     },
     [](void* s, const char* id, int16_t* text, uint32_t size) -> v3_result {
         const auto it = of(s)->strings.find(id);
         if (it == of(s)->strings.end() || size == 0) return V3_FALSE;
         const size_t n = std::min<size_t>(size - 1, it->second.size() - 1);
         std::copy(it->second.begin(), it->second.begin() + static_cast<long>(n), text);
         text[n] = 0;
         return V3_OK;
     },
     [](void* s, const char* id, const void* data, uint32_t size) -> v3_result {
         const auto* b = static_cast<const uint8_t*>(data);
         of(s)->blobs[id].assign(b, b + size);
         return V3_OK;
     },
     [](void* s, const char* id, const void** data, uint32_t* size) -> v3_result {
         const auto it = of(s)->blobs.find(id);
         if (it == of(s)->blobs.end()) return V3_FALSE;
         *data = it->second.data();
         *size = static_cast<uint32_t>(it->second.size());
         return V3_OK;
     }}};

struct Message {
    const v3_message_cpp* vtbl = &kVtbl;
    static constexpr const v3_tuid& kIid = v3_message_iid;
    std::string id;
    AttributeList attributes{&AttributeList::kVtbl, {}, {}, {}, {}};
    uint32_t refs = 1;

    static Message* of(void* self) { return static_cast<Message*>(self); }
    static const v3_message_cpp kVtbl;
};
const v3_message_cpp Message::kVtbl = {
    {queryOnly<Message>, [](void* s) { return ++of(s)->refs; },
     [](void* s) {
         const uint32_t left = --of(s)->refs;
         if (left == 0) delete of(s);
         return left;
     }},
    {[](void* s) { return of(s)->id.c_str(); }, [](void* s, const char* id) { of(s)->id = id ? id : ""; },
     [](void* s) { return reinterpret_cast<v3_attribute_list**>(&of(s)->attributes); }}};

struct HostApplication {
    const v3_host_application_cpp* vtbl = &kVtbl;
    static constexpr const v3_tuid& kIid = v3_host_application_iid;
    static const v3_host_application_cpp kVtbl;
};
const v3_host_application_cpp HostApplication::kVtbl = {
    {queryOnly<HostApplication>, refNoop, refNoop},
    {[](void*, v3_str_128 name) -> v3_result {
         const char text[] = "talvor vst3 test host";
         for (size_t k = 0; k < sizeof text; ++k) name[k] = text[k];
         return V3_OK;
     },
     [](void*, v3_tuid, v3_tuid iid, void** obj) -> v3_result {
         if (!v3_tuid_match(iid, v3_message_iid)) return V3_NO_INTERFACE;
         *obj = new Message();
         return V3_OK;
     }}};

// The edits the view's controller reports: what a host records as automation.
struct ComponentHandler {
    struct Vtbl : v3_funknown {
        v3_component_handler handler;
    };
    const Vtbl* vtbl = &kVtbl;
    static constexpr const v3_tuid& kIid = v3_component_handler_iid;
    std::vector<std::pair<v3_param_id, double>> edits;
    int gestures = 0;  // begun and not ended

    static ComponentHandler* of(void* self) { return static_cast<ComponentHandler*>(self); }
    static const Vtbl kVtbl;
};
const ComponentHandler::Vtbl ComponentHandler::kVtbl = {
    {queryOnly<ComponentHandler>, refNoop, refNoop},
    {[](void* s, v3_param_id) -> v3_result { return ++of(s)->gestures, V3_OK; },
     [](void* s, v3_param_id id, double v) -> v3_result { return of(s)->edits.emplace_back(id, v), V3_OK; },
     [](void* s, v3_param_id) -> v3_result { return --of(s)->gestures, V3_OK; }, [](void*, int32_t) -> v3_result { return V3_OK; }}};

// Linux VST3 views tick on the host's run loop.
struct RunLoop {
    const v3_run_loop_cpp* vtbl = &kVtbl;
    static constexpr const v3_tuid& kIid = v3_run_loop_iid;
    std::vector<v3_timer_handler**> timers;

    static RunLoop* of(void* self) { return static_cast<RunLoop*>(self); }
    void tick() const {
        for (v3_timer_handler** t : timers) v3_cpp_obj(t)->on_timer(t);
    }
    static const v3_run_loop_cpp kVtbl;
};
const v3_run_loop_cpp RunLoop::kVtbl = {
    {queryOnly<RunLoop>, refNoop, refNoop},
    {[](void*, v3_event_handler**, int) -> v3_result { return V3_OK; }, [](void*, v3_event_handler**) -> v3_result { return V3_OK; },
     [](void* s, v3_timer_handler** t, uint64_t) -> v3_result { return of(s)->timers.push_back(t), V3_OK; },
     [](void* s, v3_timer_handler** t) -> v3_result {
         auto& ts = of(s)->timers;
         ts.erase(std::remove(ts.begin(), ts.end(), t), ts.end());
         return V3_OK;
     }}};

// The host's frame around the view: it hands out the run loop and takes
// the view's own size requests.
struct Frame {
    const v3_plugin_frame_cpp* vtbl = &kVtbl;
    RunLoop* loop;
    std::vector<v3_view_rect> requests;

    static Frame* of(void* self) { return static_cast<Frame*>(self); }
    static const v3_plugin_frame_cpp kVtbl;
};
const v3_plugin_frame_cpp Frame::kVtbl = {
    {[](void* s, const v3_tuid iid, void** obj) -> v3_result {
         *obj = v3_tuid_match(iid, v3_run_loop_iid) ? static_cast<void*>(of(s)->loop)
                : (v3_tuid_match(iid, v3_plugin_frame_iid) || v3_tuid_match(iid, v3_funknown_iid)) ? s
                                                                                                   : nullptr;
         return *obj ? V3_OK : V3_NO_INTERFACE;
     },
     refNoop, refNoop},
    {[](void* s, v3_plugin_view** view, v3_view_rect* r) {
         of(s)->requests.push_back(*r);
         return v3_cpp_obj(view)->on_size(view, r);
     }}};

// A stream the component writes its state into.
struct Stream {
    struct Vtbl : v3_funknown {
        v3_bstream stream;
    };
    const Vtbl* vtbl = &kVtbl;
    static constexpr const v3_tuid& kIid = v3_bstream_iid;
    std::string bytes;

    static Stream* of(void* self) { return static_cast<Stream*>(self); }
    static const Vtbl kVtbl;
};
const Stream::Vtbl Stream::kVtbl = {
    {queryOnly<Stream>, refNoop, refNoop},
    {[](void*, void*, int32_t, int32_t* read) -> v3_result {
         if (read) *read = 0;
         return V3_FALSE;
     },
     [](void* s, void* data, int32_t size, int32_t* written) -> v3_result {
         of(s)->bytes.append(static_cast<const char*>(data), static_cast<size_t>(size));
         if (written) *written = size;
         return V3_OK;
     },
     [](void*, int64_t, int32_t, int64_t*) -> v3_result { return V3_FALSE; },
     [](void* s, int64_t* pos) -> v3_result {
         *pos = static_cast<int64_t>(of(s)->bytes.size());
         return V3_OK;
     }}};

// ---------------------------------------------------------------- the module

// The module's plug-in object (component and, with DPF's direct access, its
// own edit controller), initialised with the host application.
class Vst3Plugin {
public:
    Vst3Plugin() {
        lib_ = dlopen(TALVOR_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (!lib_) return;
        auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(lib_, "ModuleEntry"));
        auto factoryOf = reinterpret_cast<v3_plugin_factory** (*)()>(dlsym(lib_, "GetPluginFactory"));
        if (!entry || !factoryOf || !entry(lib_)) return;
        v3_plugin_factory** f = factoryOf();
        for (int32_t k = 0; f && k < v3_cpp_obj(f)->num_classes(f); ++k) {
            v3_class_info info{};
            v3_cpp_obj(f)->get_class_info(f, k, &info);
            if (std::strcmp(info.category, "Audio Module Class")) continue;
            v3_cpp_obj(f)->create_instance(f, info.class_id, v3_component_iid, reinterpret_cast<void**>(&component_));
        }
        if (!component_) return;
        v3_cpp_obj_initialize(component_, reinterpret_cast<v3_funknown**>(&app_));
        v3_cpp_obj_query_interface(component_, v3_edit_controller_iid, &controller_);
        if (controller_)
            v3_cpp_obj(controller_)->set_component_handler(controller_,
                                                           reinterpret_cast<v3_component_handler**>(&handler));
    }
    ~Vst3Plugin() {
        if (controller_) v3_cpp_obj_unref(controller_);
        if (component_) {
            v3_cpp_obj_terminate(component_);
            v3_cpp_obj_unref(component_);
        }
        if (lib_) {
            if (auto exit = reinterpret_cast<bool (*)()>(dlsym(lib_, "ModuleExit"))) exit();
            dlclose(lib_);
        }
    }
    bool valid() const { return controller_ != nullptr; }
    v3_edit_controller** controller() const { return controller_; }
    // The id of the parameter with this title (DPF lists parameters of its
    // own, latency among them, before the plug-in's).
    bool parameterId(const std::string& title, v3_param_id* id) const {
        for (int32_t k = 0; k < v3_cpp_obj(controller_)->get_parameter_count(controller_); ++k) {
            v3_param_info info{};
            v3_cpp_obj(controller_)->get_parameter_info(controller_, k, &info);
            std::string t;
            for (int16_t c : info.title) {
                if (!c) break;
                t += static_cast<char>(c);
            }
            if (t != title) continue;
            *id = info.param_id;
            return true;
        }
        return false;
    }
    // The component's state: DPF writes each state key and value as text.
    std::string state() const {
        Stream s;
        v3_cpp_obj(component_)->get_state(component_, reinterpret_cast<v3_bstream**>(&s));
        return s.bytes;
    }
    // The host's set-up for processing at a rate, as its audio processor answers it.
    v3_result setupProcessing(double rate) const {
        v3_audio_processor** proc = nullptr;
        if (v3_cpp_obj_query_interface(component_, v3_audio_processor_iid, &proc) != V3_OK || !proc) return V3_NO_INTERFACE;
        v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, 512, rate};
        const v3_result r = v3_cpp_obj(proc)->setup_processing(proc, &setup);
        v3_cpp_obj_unref(proc);
        return r;
    }
    v3_result setActive(bool active) const { return v3_cpp_obj(component_)->set_active(component_, active); }
    ComponentHandler handler;

private:
    void* lib_ = nullptr;
    HostApplication app_;
    v3_component** component_ = nullptr;
    v3_edit_controller** controller_ = nullptr;
};

// The view in the host's window, with the host's run loop.
class View {
public:
    View(const Vst3Plugin& plugin, Window parent) : frame_{&Frame::kVtbl, &loop_, {}} {
        view_ = v3_cpp_obj(plugin.controller())->create_view(plugin.controller(), "editor");
        if (!view_) return;
        v3_cpp_obj(view_)->set_frame(view_, reinterpret_cast<v3_plugin_frame**>(&frame_));
        attached_ = v3_cpp_obj(view_)->is_platform_type_supported(view_, V3_VIEW_PLATFORM_TYPE_X11) == V3_OK &&
                    v3_cpp_obj(view_)->attached(view_, reinterpret_cast<void*>(parent), V3_VIEW_PLATFORM_TYPE_X11) ==
                        V3_OK;
    }
    ~View() {
        if (!view_) return;
        if (attached_) v3_cpp_obj(view_)->removed(view_);
        v3_cpp_obj_unref(view_);
    }
    bool valid() const { return attached_; }
    v3_view_rect size() const {
        v3_view_rect r{};
        v3_cpp_obj(view_)->get_size(view_, &r);
        return r;
    }
    bool resizable() const { return v3_cpp_obj(view_)->can_resize(view_) == V3_TRUE; }
    // The host resizes its window as a user drags its corner: the view's
    // constraint first, then the size.
    v3_view_rect resize(int width, int height) {
        v3_view_rect r{0, 0, width, height};
        v3_cpp_obj(view_)->check_size_constraint(view_, &r);
        v3_cpp_obj(view_)->on_size(view_, &r);
        return r;
    }
    // The run loop's timer for `ms`, every 10 ms.
    void runFor(int ms) const {
        for (int t = 0; t < ms; t += 10) {
            loop_.tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    RunLoop loop_;
    Frame frame_;
    v3_plugin_view** view_ = nullptr;
    bool attached_ = false;
};

using Vst3EditorTest = xtest::HostWindowTest;

// A rate the instance cannot run is refused where a VST3 host asks, rather
// than played as silence reported as success; a usable one is taken.
TEST(Vst3Module, SetupAndActivationRefuseARateTheInstanceCannotRun) {
    for (double rate : {1.0, 999.0, 800000.0}) {
        Vst3Plugin plugin;
        ASSERT_TRUE(plugin.valid());
        EXPECT_NE(plugin.setupProcessing(rate), V3_OK) << rate;
        EXPECT_NE(plugin.setActive(true), V3_OK) << rate;
        plugin.setActive(false);
    }
    Vst3Plugin plugin;
    ASSERT_TRUE(plugin.valid());
    EXPECT_EQ(plugin.setupProcessing(48000), V3_OK);
    EXPECT_EQ(plugin.setActive(true), V3_OK);
    EXPECT_EQ(plugin.setActive(false), V3_OK);
}

TEST_F(Vst3EditorTest, EditorOfTheInstanceShowsAndADragReachesTheHost) {
    Vst3Plugin plugin;
    ASSERT_TRUE(plugin.valid());
    v3_param_id volumeId = 0;
    ASSERT_TRUE(plugin.parameterId("Volume", &volumeId));
    View view(plugin, parent);
    ASSERT_TRUE(view.valid());
    const v3_view_rect r = view.size();
    EXPECT_EQ(r.right - r.left, 1400);
    EXPECT_EQ(r.bottom - r.top, 693);
    view.runFor(500);
    EXPECT_GT(painted(), 1400 * 693 / 16 / 2) << "the panel shows";

    const xtest::Pointer pointer(d);
    const double s = 1400 / 2000.0;
    const double x = talgui::TALKNOB[0].x * s, y = talgui::TALKNOB[0].y * s;
    pointer.moveTo(parent, x, y);
    view.runFor(100);
    pointer.press(1);
    for (int k = 1; k <= 6; ++k) {
        pointer.moveTo(parent, x, y - 6 * k);
        view.runFor(50);
    }
    pointer.release(1);
    view.runFor(200);
    ASSERT_FALSE(plugin.handler.edits.empty()) << "no parameter edit reached the host";
    EXPECT_EQ(plugin.handler.edits.back().first, volumeId);
    EXPECT_GT(plugin.handler.edits.back().second, 0.5) << "Volume above the middle of its range";
    EXPECT_EQ(plugin.handler.gestures, 0) << "every edit gesture ended";
    // The instance behind the view is the plug-in's own: its state has the
    // new Volume without the host passing the edit on.
    const std::string state = plugin.state();
    const size_t next = state.find("\n1=");
    ASSERT_NE(next, std::string::npos) << state;
    const size_t volume = state.rfind("0=", next);
    ASSERT_NE(volume, std::string::npos) << state;
    EXPECT_GT(std::stod(state.substr(volume + 2)), 5.0) << state;
}

TEST_F(Vst3EditorTest, HostResizeKeepsTheAspectRatio) {
    Vst3Plugin plugin;
    ASSERT_TRUE(plugin.valid());
    View view(plugin, parent);
    ASSERT_TRUE(view.valid());
    EXPECT_TRUE(view.resizable());
    const v3_view_rect r = view.resize(1000, 900);
    const int w = r.right - r.left, h = r.bottom - r.top;
    EXPECT_NEAR(double(w) / h, 1400.0 / 693.0, 0.01) << w << " x " << h;
    view.runFor(100);
    const v3_view_rect now = view.size();
    EXPECT_EQ(now.right - now.left, w);
    EXPECT_EQ(now.bottom - now.top, h);
}

}  // namespace
