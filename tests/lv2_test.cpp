// The LV2 bundle in real LV2 hosts: lilv's command-line tools read and run
// it, and the lilv library saves and restores its state as a host session
// does. The CLAP module, through the host library, is the reference.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "lv2_instance.h"
#include "plugin.h"
#include "port_value.h"
#include "preset_index.h"
#include "tables.h"
#include "testsignal.h"

// Last: Xlib defines None, Status, Bool.
#include <X11/Xlib.h>

#include "audio_files.h"
#include "command_output.h"
#include "host_window_fixture.h"
#include "xsession.h"

namespace fs = std::filesystem;

namespace {

// Every lookup of the mono plug-in goes through this URI: lv2apply, the lilv plugin search, the
// preset URIs' owner and the UI's instantiate call.
constexpr char kMono[] = "urn:vexmoor:talvor-iii:mono";
constexpr char kStereo[] = "urn:vexmoor:talvor-iii:stereo";
// One rate for everything here: the dry files, lilv instantiation and the bass riff, so lv2apply
// and the CLAP renderer see identical input.
constexpr double kRate = 48000;

// A lilv tool's output and errors, with the built bundle on its path.
std::string run(const std::string& cmd, int* status = nullptr) {
    // The bundle directory is joined into the command at compile time and LV2_PATH is set only for
    // this one shell command; stderr is merged into the output so a failing tool's message shows
    // in the assertion text.
    return commandOutput("LV2_PATH='" TALVOR_LV2_DIR "' " + cmd + " 2>&1", status);
}

using testaudio::Channels;

// Keyed by the process id, so parallel test runs never share files. create_directories does
// nothing when the directory already exists. scratch("") yields "dir/", whose parent_path is the
// directory itself; the tests remove it that way.
fs::path scratch(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("talvor-lv2-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir / name;
}

// The demo's bass line, 3 s; stereo: a second take 10 ms late on the right.
Channels bassLine(int channels) {
    Channels a{tal::bassRiff(kRate, 3, 0.5)};
    if (channels == 2) {
        std::vector<float> right(a[0].size(), 0.0f);
        // At 48 kHz the right take starts 0.01 * 48000 = 480 samples late.
        const size_t late = static_cast<size_t>(0.01 * kRate);
        // All but the last 480 left samples go to the right channel, shifted by 480. The first 480
        // right samples stay zero, and both channels keep the same length.
        std::copy(a[0].begin(), a[0].end() - static_cast<long>(late), right.begin() + static_cast<long>(late));
        a.push_back(right);
    }
    return a;
}

// ---------------------------------------------------------------- port values

TEST(Lv2PortValue, AFloatPortValueReachesTheInstanceAsTheDecimalItStandsFor) {
    struct Case {
        float port;
        double expected;
    };
    // Each port float must come back as the double of the decimal it was written from, e.g. 2.9f
    // (2.9000000953674316 as a double) must give exactly 2.9. In the last two cases the expected
    // value is the float widened unchanged.
    const Case cases[] = {
        {2.9f, 2.9},     {0.1f, 0.1},     {-3.5f, -3.5}, {5000.0f, 5000},
        {123.456f, 123.456}, {-0.05f, -0.05},
        {1e-9f, double(1e-9f)},  // no short decimal: the float itself
        {1e30f, double(1e30f)},
    };
    // Exact equality is intended: decimalOf must land on the same double the literal gives, not
    // merely near it.
    for (const Case& c : cases) EXPECT_EQ(talfmt::decimalOf(c.port), c.expected) << c.port;
    // NaN stays NaN and infinities keep their sign.
    EXPECT_TRUE(std::isnan(talfmt::decimalOf(NAN)));
    EXPECT_EQ(talfmt::decimalOf(-INFINITY), -INFINITY);
}

// ---------------------------------------------------------------- bundle

struct ClapModule {
    std::string error;
    // Members initialise in declaration order: error exists before open writes into it, and lib is
    // set before inst dereferences it.
    std::unique_ptr<host::Library> lib = host::Library::open(TALVOR_CLAP_PATH, &error);
    host::Host h;
    host::Instance inst{*lib, h, lib->firstPluginId()};
};

TEST(Lv2Bundle, ListsBothPluginsWithTheClapParametersLatencyAndPresets) {
    int status = 0;
    const std::string list = run("lv2ls", &status);
    ASSERT_EQ(status, 0) << list;
    EXPECT_NE(list.find(kMono), std::string::npos) << list;
    EXPECT_NE(list.find(kStereo), std::string::npos) << list;

    ClapModule clap;
    const host::PresetIndex presets = host::indexPresets(*clap.lib);
    // Thirteen factory presets are expected, and each must also appear by name in lv2info's output
    // below.
    ASSERT_EQ(presets.presets.size(), 13u);
    for (const char* uri : {kMono, kStereo}) {
        const std::string info = run(std::string("lv2info ") + uri, &status);
        ASSERT_EQ(status, 0) << info;
        const clap_plugin_params_t* params = clap.inst.params();
        ASSERT_EQ(params->count(clap.inst.plugin()), 23u);
        // The first release's 20 parameters, the latency, the audio ports,
        // then the parameters added since.
        const uint32_t audioPorts = std::string(uri) == kMono ? 2 : 4;
        for (uint32_t k = 0; k < 23; ++k) {
            clap_param_info_t p{};
            params->get_info(clap.inst.plugin(), k, &p);
            // Parameters 0–19 sit on ports 0–19, port 20 is the latency output, the audio ports
            // follow, then parameters 20–22. For mono, k = 20 gives port 20 + 1 + 2 = 23; for
            // stereo it gives 25.
            const uint32_t port = k < 20 ? k : k + 1 + audioPorts;
            const size_t at = info.find("Port " + std::to_string(port) + ":");
            ASSERT_NE(at, std::string::npos) << p.name;
            // The port's first "Name:" line after its header must be this parameter's name.
            // Comparing the two positions stops a match from a later port's block.
            EXPECT_EQ(info.find(std::string("Name:        ") + p.name + "\n", at),
                      info.find("Name:        ", at)) << p.name << " at port " << port;
        }
        EXPECT_NE(info.find("Has latency:       yes, reported by port 20"), std::string::npos) << info;
        EXPECT_NE(info.find("\"On (clipping at 100 W into 8 ohm)\""), std::string::npos) << "value names";
        for (const host::PresetInfo& p : presets.presets)
            EXPECT_NE(info.find(" " + p.name + "\n"), std::string::npos) << p.name;
        // The highest port is 22 + audioPorts + 1 (25 for mono), and none follows it, so the port
        // count is exact.
        EXPECT_NE(info.find("Port " + std::to_string(23 + audioPorts) + ":"), std::string::npos);
        EXPECT_EQ(info.find("Port " + std::to_string(24 + audioPorts) + ":"), std::string::npos);
    }
}

// ---------------------------------------------------------------- audio

struct Setting {
    // lv2apply's -c takes this port symbol.
    const char* symbol;
    const char* name;  // as talvor-render's --set knows it
    const char* value;
};

struct RenderCase {
    const char* label;
    int channels;
    std::vector<Setting> settings;
};

// Reads b at a's sizes. The caller checks the channel count and the first channel's length before
// calling.
double maxDifference(const Channels& a, const Channels& b) {
    double worst = 0;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t k = 0; k < a[c].size(); ++k) worst = std::max(worst, double(std::fabs(a[c][k] - b[c][k])));
    return worst;
}

// lv2apply and talvor-render both write the output uncompensated, 31
// samples late, so the files line up as they are.
TEST(Lv2Audio, LilvApplyRendersWhatTheClapRendererRenders) {
#ifdef TALVOR_NO_FOREIGN_HOSTS
    // The skip is decided at compile time by the build's definition.
    GTEST_SKIP() << "lv2apply cannot load a sanitizer build";
#endif
    const std::vector<RenderCase> cases = {
        {"defaults", 1, {}},
        {"driven power amp", 1, {{"volume", "Volume", "9"}, {"power_amp", "Power amp", "1"}, {"treble", "Treble", "3"}}},
        {"4x with both equalisers", 1,
         {{"oversampling", "Oversampling (distortion)", "1"}, {"eq_1_level", "EQ 1: Level", "4"},
          {"eq_2_frequency", "EQ 2: Frequency", "2.5"}, {"output_level", "Output level (dB)", "-6"}}},
        {"stereo, log 10 % taper", 2, {{"pot_taper", "Pot taper (A pots)", "1"}, {"bass", "Bass", "-2.5"}}},
    };
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The dry file is named by channel count so mono and stereo cases differ. ref.wav and
        // lv2.wav are overwritten by each case.
        const std::string dry = scratch("dry" + std::to_string(c.channels) + ".wav").string();
        ASSERT_TRUE(testaudio::write(dry, bassLine(c.channels), int(kRate), SF_FORMAT_WAV | SF_FORMAT_FLOAT)) << dry;
        const std::string ref = scratch("ref.wav").string(), got = scratch("lv2.wav").string();
        std::string render = "'" TALVOR_RENDER_PATH "' --quiet", apply = "lv2apply";
        for (const Setting& s : c.settings) {
            render += std::string(" --set '") + s.name + "=" + s.value + "'";
            apply += std::string(" -c ") + s.symbol + " " + s.value;
        }
        int status = 0;
        // The reference render is done first; a failure of either tool stops this case with the
        // tool's own output.
        const std::string r = run(render + " '" + dry + "' '" + ref + "'", &status);
        ASSERT_EQ(status, 0) << r;
        // lv2apply takes each setting as "-c symbol value" and picks the plug-in by channel count.
        const std::string a = run(apply + " -i '" + dry + "' -o '" + got + "' " + (c.channels == 1 ? kMono : kStereo),
                                  &status);
        ASSERT_EQ(status, 0) << a;
        const Channels expected = testaudio::read(ref), actual = testaudio::read(got);
        ASSERT_EQ(actual.size(), size_t(c.channels));
        ASSERT_EQ(expected.size(), actual.size());
        ASSERT_EQ(expected[0].size(), actual[0].size());
        // The outputs must match bit for bit, not within a tolerance.
        EXPECT_EQ(maxDifference(expected, actual), 0.0);
        double peak = 0;
        for (float v : actual[0]) peak = std::max(peak, double(std::fabs(v)));
        // Two silent files would also be equal, so the first channel must reach a peak above 0.01.
        EXPECT_GT(peak, 0.01) << "the amplifier plays";
    }
    // Removes the whole per-process scratch directory.
    fs::remove_all(scratch("").parent_path());
}

// A rate the instance cannot run is refused at instantiation, so a host says
// so instead of writing silence and reporting success.
TEST(Lv2Audio, ARateTheInstanceCannotRunIsRefused) {
#ifdef TALVOR_NO_FOREIGN_HOSTS
    GTEST_SKIP() << "lv2apply cannot load a sanitizer build";
#endif
    // For each rate, a run of lv2apply must exit with a nonzero status rather than succeed.
    for (int rate : {1, 999, 800000}) {
        const std::string dry = scratch("dry-" + std::to_string(rate) + ".wav").string();
        const std::string wet = scratch("wet-" + std::to_string(rate) + ".wav").string();
        ASSERT_TRUE(testaudio::write(dry, bassLine(1), rate, SF_FORMAT_WAV | SF_FORMAT_FLOAT)) << dry;
        int status = 0;
        const std::string a = run("lv2apply -i '" + dry + "' -o '" + wet + "' " + kMono, &status);
        EXPECT_NE(status, 0) << rate << ": " << a;
    }
    fs::remove_all(scratch("").parent_path());
}

// ---------------------------------------------------------------- lilv as host

// A host on the lilv library: URIDs, the bundle, instances with their ports.
class LilvHost {
public:
    LilvHost() {
        // Both features carry this object as their handle and call back into it through
        // capture-free lambdas. That is one reason copying is deleted: a copy would still point at
        // the original.
        map_ = {this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<LilvHost*>(h)->map(uri); }};
        unmap_ = {this, [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<LilvHost*>(h)->unmap(id); }};
        // Loads only the built bundle by its file URI, independent of any LV2_PATH scan.
        LilvNode* bundle = lilv_new_file_uri(world_, nullptr, TALVOR_LV2_DIR "/talvor-iii.lv2/");
        lilv_world_load_bundle(world_, bundle);
        lilv_node_free(bundle);
    }
    ~LilvHost() { lilv_world_free(world_); }
    LilvHost(const LilvHost&) = delete;
    LilvHost& operator=(const LilvHost&) = delete;

    LV2_URID map(const char* uri) {
        // A new URI gets the next id, size + 1, so ids start at 1. The first URI maps to 1, the
        // second to 2, and a repeat of the first returns 1 again without growing the tables.
        auto [it, added] = ids_.emplace(uri, static_cast<LV2_URID>(ids_.size() + 1));
        if (added) uris_.push_back(uri);
        return it->second;
    }
    // Ids out of range, 0 included, unmap to nullptr. Valid ids index uris_ at id - 1.
    const char* unmap(LV2_URID id) const { return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr; }
    LV2_URID_Map* mapFeature() { return &map_; }
    LilvWorld* world() { return world_; }
    // A null-terminated list: map, then unmap. unmapFeature below relies on this order.
    const LV2_Feature* const* features() { return features_; }
    const LilvPlugin* plugin(const char* uri) {
        LilvNode* n = lilv_new_uri(world_, uri);
        // Null when the URI names no loaded plug-in. MonoInstance checks for that.
        const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), n);
        lilv_node_free(n);
        return p;
    }

private:
    // Declared first and built at member initialisation, so the constructor body can load the
    // bundle into it. The destructor frees it with everything lilv made from it.
    LilvWorld* world_ = lilv_world_new();
    std::map<std::string, LV2_URID> ids_;
    std::vector<std::string> uris_;
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
    LV2_Feature mapF_{LV2_URID__map, &map_}, unmapF_{LV2_URID__unmap, &unmap_};
    // These pointers refer to members of this same object, so it must stay where it was built.
    const LV2_Feature* features_[3] = {&mapF_, &unmapF_, nullptr};
};

// One mono instance with its ports connected; controls start at the TTL defaults.
class MonoInstance {
public:
    // Either a missing plug-in or a refused instantiation leaves instance_ null. valid() reports
    // it, and the destructor then does nothing.
    explicit MonoInstance(LilvHost& h) : host_(h), plugin_(h.plugin(kMono)) {
        if (!plugin_) return;
        instance_ = lilv_plugin_instantiate(plugin_, kRate, h.features());
        if (!instance_) return;
        std::vector<float> defaults(lilv_plugin_get_num_ports(plugin_));
        lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
        // The first 20 ports are the controls. Port 20 is the latency output, 21 the input, 22 the
        // output, the mono layout checked in the bundle test.
        std::copy(defaults.begin(), defaults.begin() + 20, controls_);
        // The instance reads these addresses on every run, so a write through control(k) takes
        // effect at the next run.
        for (uint32_t k = 0; k < 20; ++k) lilv_instance_connect_port(instance_, k, &controls_[k]);
        lilv_instance_connect_port(instance_, 20, &latency_);
        lilv_instance_connect_port(instance_, 21, in_.data());
        lilv_instance_connect_port(instance_, 22, out_.data());
    }
    ~MonoInstance() {
        if (!instance_) return;
        // Deactivation only pairs with an earlier activate().
        if (active_) lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    MonoInstance(const MonoInstance&) = delete;
    MonoInstance& operator=(const MonoInstance&) = delete;

    bool valid() const { return instance_ != nullptr; }
    float& control(uint32_t k) { return controls_[k]; }
    float latency() const { return latency_; }
    const std::vector<float>& out() const { return out_; }
    void activate() {
        lilv_instance_activate(instance_);
        active_ = true;
    }
    // Always processes one 256-sample block. Input past the end of line is zero. For a 4800-sample
    // line and at = 4608, 192 samples come from the line and 64 are zeros.
    void run(const std::vector<float>& line, size_t at) {
        for (size_t k = 0; k < in_.size(); ++k) in_[k] = at + k < line.size() ? line[at + k] : 0.0f;
        lilv_instance_run(instance_, static_cast<uint32_t>(in_.size()));
    }
    LV2_Handle handle() const { return lilv_instance_get_handle(instance_); }
    Plugin* clap() const {
        // The LV2 handle is the adapter's Lv2Instance. This reaches through its hosted CLAP
        // instance to the Plugin object, so tests can read parameters as the DSP sees them.
        return self(static_cast<talfmt::Lv2Instance*>(lilv_instance_get_handle(instance_))->hosted.instance.plugin());
    }
    const LV2_State_Interface* state() const {
        return static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    }
    // A session's round trip: the state as lilv writes it to a string and reads it back.
    std::string sessionText() {
        // The port values come from portValue with this object as its data; the plug-in's own
        // state property is saved through its state interface with the host's features.
        LilvState* s = lilv_state_new_from_instance(plugin_, instance_, host_.mapFeature(), nullptr, nullptr, nullptr,
                                                    nullptr, portValue, this, 0, host_.features());
        // Serialising needs both map and unmap; the base URI only names the state in the text.
        char* text = lilv_state_to_string(host_.world(), host_.mapFeature(), unmapFeature(), s, "urn:test:state", nullptr);
        // A null result from lilv becomes an empty string and is still freed.
        const std::string out = text ? text : "";
        lilv_free(text);
        lilv_state_free(s);
        return out;
    }
    // A preset as a host applies it: lilv reads it from the bundle and sets the ports.
    void applyPreset(const std::string& uri) {
        LilvNode* n = lilv_new_uri(host_.world(), uri.c_str());
        // The preset's data must be loaded from the bundle before a state can be built from it.
        lilv_world_load_resource(host_.world(), n);
        LilvState* s = lilv_state_new_from_world(host_.world(), host_.mapFeature(), n);
        lilv_node_free(n);
        // A failed ASSERT here returns from this function only; the calling test goes on.
        ASSERT_NE(s, nullptr) << uri;
        // Restoring sets ports through setPort, so the new values reach the plug-in only at the
        // next run.
        lilv_state_restore(s, instance_, setPort, this, 0, host_.features());
        lilv_state_free(s);
    }
    void restoreSession(const std::string& text) {
        LilvState* s = lilv_state_new_from_string(host_.world(), host_.mapFeature(), text.c_str());
        ASSERT_NE(s, nullptr);
        lilv_state_restore(s, instance_, setPort, this, 0, host_.features());
        lilv_state_free(s);
    }
    // The plug-in's own state property, as it stores it.
    struct Stored {
        std::string text;
        uint32_t type = 0;
    };
    LV2_State_Status save(Stored* out) const {
        // LV2_STATE_IS_POD is passed as the flags; the plug-in stores its whole setting through
        // storeInto into out.
        return state()->save(lilv_instance_get_handle(instance_), storeInto, out, LV2_STATE_IS_POD, host_.features());
    }
    LV2_State_Status restore(const Stored& in) const {
        return state()->restore(lilv_instance_get_handle(instance_), retrieveFrom, const_cast<Stored*>(&in), 0,
                                host_.features());
    }

private:
    LV2_URID_Unmap* unmapFeature() const {
        // Depends on features()[1] being the unmap feature, as LilvHost's features_ is ordered.
        return static_cast<LV2_URID_Unmap*>(const_cast<void*>(host_.features()[1]->data));
    }
    int symbolIndex(const char* symbol) const {
        LilvNode* n = lilv_new_string(host_.world(), symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, n);
        lilv_node_free(n);
        // -1 for a symbol the plug-in does not have.
        return port ? static_cast<int>(lilv_port_get_index(plugin_, port)) : -1;
    }
    static const void* portValue(const char* symbol, void* data, uint32_t* size, uint32_t* type) {
        auto* self = static_cast<MonoInstance*>(data);
        const int k = self->symbolIndex(symbol);
        // Only the 20 control ports are saved. Latency and audio symbols return nullptr, so lilv
        // records no value for them.
        if (k < 0 || k >= 20) return nullptr;
        *size = sizeof(float);
        *type = self->host_.map(LV2_ATOM__Float);
        return &self->controls_[k];
    }
    static void setPort(const char* symbol, void* data, const void* value, uint32_t size, uint32_t) {
        auto* self = static_cast<MonoInstance*>(data);
        const int k = self->symbolIndex(symbol);
        // Unknown symbols, non-control ports and values not float-sized are ignored. Accepted
        // values go into the buffer the instance reads.
        if (k >= 0 && k < 20 && size == sizeof(float)) self->controls_[k] = *static_cast<const float*>(value);
    }
    static LV2_State_Status storeInto(LV2_State_Handle h, uint32_t, const void* value, size_t size, uint32_t type,
                                      uint32_t) {
        auto* s = static_cast<Stored*>(h);
        // Stored keeps exactly size bytes, including any terminating zero the plug-in writes.
        s->text.assign(static_cast<const char*>(value), size);
        s->type = type;
        return LV2_STATE_SUCCESS;
    }
    static const void* retrieveFrom(LV2_State_Handle h, uint32_t, size_t* size, uint32_t* type, uint32_t* flags) {
        auto* s = static_cast<Stored*>(h);
        *size = s->text.size();
        *type = s->type;
        *flags = LV2_STATE_IS_POD;
        // Points into the Stored string, which must outlive the restore call. restore() passes the
        // caller's object for this.
        return s->text.data();
    }

    LilvHost& host_;
    const LilvPlugin* plugin_;
    LilvInstance* instance_ = nullptr;
    bool active_ = false;
    // The instance is connected to these addresses, to latency_ and to both buffers, so the object
    // is never copied.
    float controls_[20] = {};
    // Starts at -1 so a test can tell whether the instance ever wrote its latency.
    float latency_ = -1;
    // 256 samples: the block size of every run() call.
    std::vector<float> in_ = std::vector<float>(256), out_ = std::vector<float>(256);
};

std::string clapText(const host::Instance& inst) {
    std::string text;
    // EXPECT, not ASSERT: a failed save is recorded and the test continues with whatever text was
    // produced.
    EXPECT_TRUE(inst.saveState(&text));
    return text;
}

TEST(Lv2Instance, InstantiationRefusesARateTheInstanceCannotRun) {
    LilvHost h;
    for (const char* uri : {kMono, kStereo}) {
        // Each of these rates must yield no instance at all, while 44100 below must instantiate.
        for (double rate : {1.0, 999.0, 800000.0})
            EXPECT_EQ(lilv_plugin_instantiate(h.plugin(uri), rate, h.features()), nullptr) << uri << " " << rate;
        LilvInstance* ok = lilv_plugin_instantiate(h.plugin(uri), 44100, h.features());
        EXPECT_NE(ok, nullptr) << uri;
        if (ok) lilv_instance_free(ok);
    }
}

TEST(Lv2State, SessionStateLoadsInTheClapPluginAndTheClapStateLoadsBack) {
    LilvHost h;
    MonoInstance lv2(h);
    ASSERT_TRUE(lv2.valid());
    // Parameter index to value. Parameters not listed keep the TTL defaults.
    const std::map<uint32_t, float> settings = {{0, 7}, {14, 0}, {15, 250}, {16, 1}, {17, -3.5f}, {18, 2}};
    for (auto [k, v] : settings) lv2.control(k) = v;
    lv2.activate();
    const std::vector<float> line = tal::bassRiff(kRate, 0.1, 0.5);
    // Runs in 256-sample blocks so the instance takes the port values and reports its latency.
    for (size_t at = 0; at < line.size(); at += 256) lv2.run(line, at);
    // 31 samples, the same delay both renderers leave uncompensated in the audio test.
    EXPECT_EQ(lv2.latency(), 31.0f);

    // LV2 session -> a fresh LV2 instance -> its state text -> CLAP.
    const std::string session = lv2.sessionText();
    MonoInstance reopened(h);
    ASSERT_TRUE(reopened.valid());
    reopened.restoreSession(session);
    MonoInstance::Stored stored;
    ASSERT_EQ(reopened.save(&stored), LV2_STATE_SUCCESS);
    // The plug-in's property must be typed as an atom String.
    EXPECT_EQ(std::string(h.unmap(stored.type)), LV2_ATOM__String);
    // Cuts at the first zero byte, which the stored string carries as its terminator.
    const std::string text = stored.text.substr(0, stored.text.find('\0'));
    ClapModule clap;
    ASSERT_TRUE(clap.inst.loadState(text));
    for (uint32_t k = 0; k < 20; ++k) {
        const auto it = settings.find(k);
        // Set parameters keep their values; every other one must equal the reopened instance's
        // port, its TTL default.
        EXPECT_EQ(clap.inst.value(k), it != settings.end() ? it->second : reopened.control(k)) << "parameter " << k;
    }
    EXPECT_EQ(clapText(clap.inst), text) << "nothing lost, the input peak included";
    // Set parameters keep their values; every other one must equal the reopened instance's port,
    // its TTL default.
    EXPECT_EQ(text.find("999=0\n"), std::string::npos) << "the played peak travels with the state";

    // CLAP -> LV2 -> the same text.
    clap.inst.setByFlush(3, -4);
    clap.inst.setByFlush(8, 0);
    const std::string fromClap = clapText(clap.inst);
    MonoInstance back(h);
    ASSERT_TRUE(back.valid());
    // The CLAP text goes in with a terminating zero appended and typed as String. Saving must give
    // back the same bytes, zero included.
    ASSERT_EQ(back.restore({fromClap + '\0', h.map(LV2_ATOM__String)}), LV2_STATE_SUCCESS);
    ASSERT_EQ(back.save(&stored), LV2_STATE_SUCCESS);
    EXPECT_EQ(stored.text, fromClap + '\0');
}

// A host that saves before a run has taken its last port change (Ardour
// right after loading a preset) has a state text older than its ports; on
// reopening, the ports it restores are the setting, whatever the order of
// activation and restore.
TEST(Lv2State, PortsRestoredWithAStaleStateWin) {
    LilvHost h;
    std::string session;
    {
        MonoInstance saved(h);
        ASSERT_TRUE(saved.valid());
        saved.activate();
        // Without a run after this write, the state text still holds the previous value, 5.
        saved.control(0) = 8;  // no run after this
        session = saved.sessionText();
    }
    const std::vector<float> line = tal::bassRiff(kRate, 0.05, 0.5);
    MonoInstance reopened(h);
    ASSERT_TRUE(reopened.valid());
    reopened.control(0) = 8;  // the host's port value, set before activation
    reopened.activate();
    reopened.run(line, 0);
    // Restored after a run that already took the port value 8.
    reopened.restoreSession(session);  // its text still says 5
    // Right after the restore the text's value, 5, is in effect.
    EXPECT_EQ(reopened.clap()->param(0), 5.0) << "the state text itself is loaded";
    // The next run takes the port again, so the port's 8 wins.
    reopened.run(line, 256);
    EXPECT_EQ(reopened.clap()->param(0), 8.0);
}

TEST(Lv2State, BadStatesFromTheHostGiveADefinedResult) {
    LilvHost h;
    const std::string defaults = [&] {
        ClapModule clap;
        return clapText(clap.inst);
    }();
    struct Case {
        const char* label;
        std::string text;
        const char* type;
        LV2_State_Status status;
        bool keeps;  // the instance keeps its setting (else: a tolerant read, defaults where unreadable)
    };
    // The first three cases must be refused with the given status and leave the setting untouched;
    // the last two are accepted.
    const std::vector<Case> cases = {
        {"wrong type", "0=9\n", LV2_ATOM__Int, LV2_STATE_ERR_BAD_TYPE, true},
        {"too long", std::string(70000, '7'), LV2_ATOM__String, LV2_STATE_ERR_UNKNOWN, true},
        {"sets nothing", "\x01\xff=\n=nan\n0=nan\n19=1e999\n", LV2_ATOM__String, LV2_STATE_ERR_UNKNOWN, true},
        {"garbage beside a setting", "\x01\xff=\n0=nan\n19=1e999\n3=1\n", LV2_ATOM__String, LV2_STATE_SUCCESS, false},
        {"no terminating zero", "0=9", LV2_ATOM__String, LV2_STATE_SUCCESS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MonoInstance lv2(h);
        ASSERT_TRUE(lv2.valid());
        MonoInstance::Stored before, after;
        // Written straight into the plug-in so the saved "before" text differs from the defaults.
        lv2.clap()->shared.params[0] = 2.0;  // a setting to keep
        ASSERT_EQ(lv2.save(&before), LV2_STATE_SUCCESS);
        EXPECT_EQ(lv2.restore({c.text, h.map(c.type)}), c.status);
        ASSERT_EQ(lv2.save(&after), LV2_STATE_SUCCESS);
        if (c.keeps) {
            // A refused restore must leave the saved text byte-identical.
            EXPECT_EQ(after.text, before.text);
            continue;
        }
        // An accepted restore must leave every parameter finite.
        for (uint32_t k = 0; k < 20; ++k) EXPECT_TRUE(std::isfinite(lv2.clap()->param(int(k)))) << k;
    }
}

// Each factory preset, applied by the host from the bundle, sets the
// instance as the CLAP plug-in's own preset loading does.
TEST(Lv2Presets, EveryFactoryPresetSetsWhatTheClapPresetSets) {
    LilvHost h;
    ClapModule index;
    const host::PresetIndex presets = host::indexPresets(*index.lib);
    ASSERT_EQ(presets.presets.size(), 13u);
    const std::vector<float> line = tal::bassRiff(kRate, 0.05, 0.5);
    for (const host::PresetInfo& p : presets.presets) {
        SCOPED_TRACE(p.name);
        ClapModule clap;
        // The CLAP plug-in's own preset loading gives the expected values.
        ASSERT_TRUE(host::loadPreset(clap.inst, p));
        MonoInstance lv2(h);
        ASSERT_TRUE(lv2.valid());
        // Activated and run once before the preset, as in a live host session.
        lv2.activate();
        lv2.run(line, 0);
        // The preset URI ends in the load key when the preset has one, else its name.
        lv2.applyPreset(std::string("urn:vexmoor:talvor-iii:preset:") + (p.hasLoadKey ? p.loadKey : p.name));
        // A run after the restore is needed for the port values to reach the plug-in.
        lv2.run(line, 256);
        for (uint32_t k = 0; k < 20; ++k) EXPECT_EQ(lv2.clap()->param(int(k)), clap.inst.value(k)) << "parameter " << k;
    }
}

// lilv gives the plug-in no main-thread callback and no worker: the
// adapter's own stand-in must start the rebuild that a change of the
// oversampling in a run asks for, and the audio goes on meanwhile.
TEST(Lv2Threads, OversamplingChangeInARunIsRebuiltOffTheAudioThread) {
    LilvHost h;
    MonoInstance lv2(h);
    ASSERT_TRUE(lv2.valid());
    lv2.activate();
    const std::vector<float> line = tal::bassRiff(kRate, 1, 0.5);
    lv2.run(line, 0);
    // The starting factor is 2.
    ASSERT_EQ(lv2.clap()->models.osFactor.load(), 2);
    // Index 16 is the oversampling control; 1 asks for a factor of 4.
    lv2.control(16) = 1;
    const auto start = std::chrono::steady_clock::now();
    // Blocks keep running while the rebuild is pending. at wraps around the 48000-sample line, and
    // run() zero-pads a block that crosses the end.
    for (size_t at = 256; lv2.clap()->models.osFactor.load() != 4; at += 256) {
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "no rebuild";
        lv2.run(line, at % line.size());
        // Leaves the rebuild time to progress between blocks.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The last block, played after the switch, must contain no NaN or infinity.
    for (float v : lv2.out()) ASSERT_TRUE(std::isfinite(v));
}

// ---------------------------------------------------------------- UI

// The UI as an LV2 host embeds it: its module's lv2ui_descriptor, the host's
// parent window, instance access to the running instance, the idle calls;
// the port writes it makes are recorded.
class EmbeddedUi {
public:
    EmbeddedUi(Display* d, Window parent, LV2_Handle instance) {
        // The module is loaded directly, as a host would after reading the UI's binary from the
        // bundle.
        module_ = dlopen(TALVOR_LV2_DIR "/talvor-iii.lv2/talvor-iii-lv2.so", RTLD_NOW);
        if (!module_) return;
        auto entry = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(module_, "lv2ui_descriptor"));
        desc_ = entry ? entry(0) : nullptr;
        if (!desc_) return;
        // The parent X window id is carried as the feature's pointer value through uintptr_t.
        parentF_ = {LV2_UI__parent, reinterpret_cast<void*>(static_cast<uintptr_t>(parent))};
        instanceF_ = {LV2_INSTANCE_ACCESS_URI, instance};
        // Records the size the editor asks its host for; size() reports it.
        resize_ = {this, [](LV2UI_Feature_Handle h, int w, int hh) {
                       static_cast<EmbeddedUi*>(h)->size_ = {w, hh};
                       return 0;
                   }};
        resizeF_ = {LV2_UI__resize, &resize_};
        // Without an instance the third entry is null, which ends the list before the
        // instance-access feature.
        const LV2_Feature* features[] = {&parentF_, &resizeF_, instance ? &instanceF_ : nullptr, nullptr};
        // Each port write calls write with this object as the controller.
        handle_ = desc_->instantiate(desc_, kMono, TALVOR_LV2_DIR "/talvor-iii.lv2/", write, this, &widget_, features);
        // Without the idle interface valid() is false, because idleFor calls it.
        idle_ = handle_ ? static_cast<const LV2UI_Idle_Interface*>(desc_->extension_data(LV2_UI__idleInterface)) : nullptr;
        // Flushes the X requests made during instantiation.
        XSync(d, False);
    }
    ~EmbeddedUi() {
        // cleanup runs before dlclose, since its code lives in the module.
        if (handle_) desc_->cleanup(handle_);
        if (module_) dlclose(module_);
    }
    EmbeddedUi(const EmbeddedUi&) = delete;
    EmbeddedUi& operator=(const EmbeddedUi&) = delete;

    bool valid() const { return handle_ && idle_; }
    std::pair<int, int> size() const { return size_; }
    void idleFor(int ms, const std::function<void()>& between = {}) {
        // ms / 10 idle calls: 500 gives 50 calls with between after each. Below 10 ms, none.
        for (int k = 0; k < ms / 10; ++k) {
            idle_->idle(handle_);
            if (between) between();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Format 0 tells the editor this is a plain float port value.
    void portEvent(uint32_t port, float v) { desc_->port_event(handle_, port, sizeof v, 0, &v); }
    std::vector<std::pair<uint32_t, float>> writes;

private:
    static void write(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
        // Only float writes (format 0, four bytes) are recorded, in order, so back() is the
        // latest.
        if (format == 0 && size == sizeof(float))
            static_cast<EmbeddedUi*>(c)->writes.emplace_back(port, *static_cast<const float*>(buffer));
    }
    void* module_ = nullptr;
    const LV2UI_Descriptor* desc_ = nullptr;
    LV2UI_Handle handle_ = nullptr;
    LV2UI_Widget widget_ = nullptr;
    const LV2UI_Idle_Interface* idle_ = nullptr;
    LV2UI_Resize resize_{};
    LV2_Feature parentF_{}, instanceF_{}, resizeF_{};
    std::pair<int, int> size_{0, 0};
};

class Lv2UiTest : public xtest::HostWindowTest {
protected:
    // A vertical drag on the Volume knob, with the host's idle between the steps.
    void dragVolumeUp(EmbeddedUi& ui, const std::function<void()>& between = {}) {
        const xtest::Pointer pointer(d);
        // The editor is 1400 pixels wide, so TALKNOB coordinates are scaled by 1400 / 2000 = 0.7.
        const double s = 1400 / 2000.0;
        const double x = talgui::TALKNOB[0].x * s, y = talgui::TALKNOB[0].y * s;
        pointer.moveTo(parent, x, y);
        ui.idleFor(100, between);
        pointer.press(1);
        // Six upward steps of 6 pixels, 36 pixels in all, each followed by 50 ms of idle calls.
        for (int k = 1; k <= 6; ++k) {
            pointer.moveTo(parent, x, y - 6 * k);
            ui.idleFor(50, between);
        }
        pointer.release(1);
        ui.idleFor(200, between);
    }
};

TEST_F(Lv2UiTest, EditorOfTheRunningInstanceShowsAndADragWritesTheControlPort) {
    LilvHost h;
    MonoInstance lv2(h);
    ASSERT_TRUE(lv2.valid());
    lv2.activate();
    const std::vector<float> line = tal::bassRiff(kRate, 2, 0.5);
    size_t at = 0;
    std::unique_ptr<EmbeddedUi> ui_;
    // Every recorded write is applied again before each block; they are in order, so the latest
    // value of each port wins.
    auto play = [&] {  // the host's audio, with the UI's port writes applied as hosts do
        for (const auto& [port, v] : ui_->writes) lv2.control(port) = v;
        lv2.run(line, at);
        at = (at + 256) % line.size();
    };
    // play dereferences ui_, so it must not run before this line.
    ui_ = std::make_unique<EmbeddedUi>(d, parent, lv2.handle());
    EmbeddedUi& ui = *ui_;
    ASSERT_TRUE(ui.valid());
    // The size reaches the host only through the resize feature.
    EXPECT_EQ(ui.size(), std::make_pair(1400, 693)) << "the editor's size, told to the host";
    ui.idleFor(500, play);
    // 1400 * 693 / 16 / 2 = 30318 in integer arithmetic.
    EXPECT_GT(painted(), 1400 * 693 / 16 / 2) << "the panel shows";

    dragVolumeUp(ui, play);
    ASSERT_FALSE(ui.writes.empty()) << "no port write";
    const auto [port, value] = ui.writes.back();
    EXPECT_EQ(port, 0u);
    // The knob must end above its default, 5.
    EXPECT_GT(value, 5.0f);
    // The instance must hold the decimal of the written float, as decimalOf maps it.
    EXPECT_EQ(lv2.clap()->param(0), talfmt::decimalOf(value)) << "the running instance plays what the editor shows";
}

TEST_F(Lv2UiTest, WithoutInstanceAccessTheEditorKeepsAnInstanceOfItsOwn) {
    // A null handle omits instance access, so the editor must work without the running instance.
    EmbeddedUi ui(d, parent, nullptr);
    ASSERT_TRUE(ui.valid());
    // Sets the shown Volume to 2 before the drag, so the drag must start from 2.
    ui.portEvent(0, 2.0f);  // the host's port, shown
    ui.idleFor(500);
    EXPECT_GT(painted(), 1400 * 693 / 16 / 2);
    dragVolumeUp(ui);
    ASSERT_FALSE(ui.writes.empty()) << "no port write";
    EXPECT_EQ(ui.writes.back().first, 0u);
    EXPECT_GT(ui.writes.back().second, 2.0f) << "the drag starts from the host's value";
}

}  // namespace
