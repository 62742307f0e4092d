// Offline renderer: loads the plug-in through the CLAP ABI, the way a DAW
// does, and processes an audio file (WAV, FLAC, AIFF; mono or stereo).
//   talvor-render [options] [INPUT] OUTPUT
// Without INPUT it renders a built-in 10 s bass line. See usage() below.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio_stream.h"
#include "host.h"
#include "plugin_path.h"
#include "preset_index.h"
#include "same_file.h"
#include "snapshot.h"
#include "values.h"
#include "testsignal.h"

namespace {

// Sample rate of the built-in bass line, and also the rate the plug-in is activated at for a
// snapshot.
constexpr double kDemoRate = 48000;
constexpr double kDemoSeconds = 10;
constexpr double kDemoPeak = 0.5;  // about -6 dBFS
constexpr double kSnapshotTimeout = 120;  // seconds for the response model on a slow machine

// Everything parse() reads from the command line. An empty string means the option was not given;
// width and block hold the values used when --width or --block is absent.
struct Options {
    std::string plugin;
    // The --set pairs in command-line order, applied in that order after any state file and
    // preset.
    std::vector<std::pair<std::string, std::string>> sets;
    std::string loadState, saveState, preset, input, output, snapshot;
    uint32_t width = 1400;
    uint32_t block = 512;
    bool compensate = false;
    bool quiet = false;
    bool list = false;
    bool demoStereo = false;
};

// Prints the message and exits with status 1. Because it never returns, callers such as
// resolveParam need no value after calling it.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "talvor-render: %s\n", message.c_str());
    std::exit(1);
}

void usage() {
    std::puts(
        "Usage: talvor-render [options] [INPUT] OUTPUT\n"
        "  or:  talvor-render --snapshot FILE.png [--width N] [--set NAME=VALUE ...]\n"
        "\n"
        "Processes an audio file (WAV, FLAC or AIFF, mono or stereo) through the Korvel\n"
        "Talvor-III Bass Amp plug-in exactly as a host does, or draws its editor.\n"
        "\n"
        "  --plugin PATH         the .clap to load (default: talvor-iii.clap beside this program,\n"
        "                        else the installed ../lib/clap/talvor-iii.clap)\n"
        "  --preset NAME         start from a factory preset (name or file name, see --list)\n"
        "  --set NAME=VALUE      set a parameter; NAME is its name or id, VALUE a number or a value text\n"
        "  --load-state FILE     restore a saved state before rendering\n"
        "  --save-state FILE     save the state after rendering\n"
        "  --block N             host block size in frames (default 512)\n"
        "  --compensate-latency  shift the output back by the reported latency\n"
        "  --quiet               no progress bar and no summary\n"
        "  --list                print the plug-in's descriptor and parameters, then exit\n"
        "  --demo-stereo         make the built-in bass line stereo (right: a second take 10 ms late)\n"
        "  --snapshot FILE.png   draw one frame of the editor (with its response curves) instead of rendering\n"
        "  --width N             snapshot width in pixels, 700 to 2600 (default 1400)\n"
        "Without INPUT a built-in 10 s bass line (48 kHz, mono) is rendered.");
}

// Options may come before, between or after the positional paths. An option that needs a value
// takes the next argument whatever it is, so --set --quiet is read as the value '--quiet'.
Options parse(int argc, char** argv) {
    Options o;
    o.plugin = host::defaultPluginPath();
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the following argument by advancing i, so the loop skips it; an option given as
        // the last argument fails.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) fail("option " + a + " needs a value");
            return argv[++i];
        };
        if (a == "--plugin") o.plugin = next();
        else if (a == "--set") {
            const std::string kv = next();
            const size_t eq = kv.find('=');
            // An empty name (eq == 0) is refused here; an empty value passes and is judged later
            // by resolveValue.
            if (eq == std::string::npos || eq == 0) fail("--set expects NAME=VALUE, got '" + kv + "'");
            o.sets.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
        } else if (a == "--load-state") o.loadState = next();
        else if (a == "--save-state") o.saveState = next();
        else if (a == "--preset") o.preset = next();
        else if (a == "--block") {
            const std::string v = next();
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // A nonzero *end means trailing characters. An empty value parses as 0 and is caught
            // by n < 1.
            if (*end || n < 1 || n > 1 << 20) fail("--block expects a frame count from 1 to 1048576, got '" + v + "'");
            o.block = static_cast<uint32_t>(n);
        } else if (a == "--compensate-latency") o.compensate = true;
        else if (a == "--quiet") o.quiet = true;
        else if (a == "--list") o.list = true;
        else if (a == "--demo-stereo") o.demoStereo = true;
        else if (a == "--snapshot") o.snapshot = next();
        else if (a == "--width") {
            const std::string v = next();
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (*end || n < 700 || n > 2600) fail("--width expects a pixel count from 700 to 2600, got '" + v + "'");
            o.width = static_cast<uint32_t>(n);
        }
        else if (a == "--help" || a == "-h") { usage(); std::exit(0); }
        else if (a.size() > 1 && a[0] == '-') fail("unknown option " + a);
        else positional.push_back(a);
    }
    // --list needs no paths. --snapshot with no paths returns with input and output left empty;
    // with paths it falls through and, like a render, needs one or two.
    if (o.list || (!o.snapshot.empty() && positional.empty())) return o;
    if (positional.size() == 1) o.output = positional[0];
    else if (positional.size() == 2) { o.input = positional[0]; o.output = positional[1]; }
    else { usage(); std::exit(2); }
    return o;
}

// Nothing is written over a file the run reads, nor both outputs into one
// file; checked before anything is written.
void refuseClashes(const Options& o) {
    struct Named {
        std::string what, path;
    };
    const Named inputs[] = {{"the input", o.input}, {"the state file to load", o.loadState}};
    // The render writes through OUTPUT.partial, so that path must not be an input either.
    const Named outputs[] = {{"the output", o.output},
                             {"the output's temporary file", o.output.empty() ? "" : o.output + ".partial"},
                             {"the state file to save", o.saveState},
                             {"the snapshot", o.snapshot}};
    // An empty path means the option is unused, so it never clashes.
    auto refuse = [](const Named& out, const Named& other) {
        if (!out.path.empty() && !other.path.empty() && sameFile(out.path, other.path))
            fail(out.what + " '" + out.path + "' is the same file as " + other.what + " '" + other.path +
                 "'; nothing was written");
    };
    for (const Named& out : outputs)
        for (const Named& in : inputs) refuse(out, in);
    // Besides outputs against inputs, only the state file to save is checked against the audio
    // output.
    refuse(outputs[2], outputs[0]);
}

// The parameter a user names by its name or its id.
clap_param_info_t resolveParam(const host::Instance& inst, const std::string& name) {
    // The name is tried first, so a parameter whose name is all digits wins over the id with that
    // number.
    const int64_t byName = inst.findParam(name);
    char* end = nullptr;
    const long byNumber = std::strtol(name.c_str(), &end, 10);
    // With no parameter of that name, "12" becomes id 12, while "12x" (trailing text), "-3"
    // (negative) or "" give -1, and the scan below does not run.
    const int64_t id = byName >= 0 ? byName : (!name.empty() && *end == '\0' && byNumber >= 0) ? byNumber : -1;
    const clap_plugin_params_t* p = inst.params();
    clap_param_info_t info{};
    // A linear scan of the plug-in's parameter list for the id; an id not in the list ends in
    // fail.
    for (uint32_t k = 0; id >= 0 && k < p->count(inst.plugin()); ++k)
        if (p->get_info(inst.plugin(), k, &info) && info.id == static_cast<clap_id>(id)) return info;
    fail("unknown parameter '" + name + "'");
}

// A value the plug-in takes for the parameter: a number within its range.
double resolveValue(const host::Instance& inst, const clap_param_info_t& param, const std::string& text) {
    double v = 0;
    const std::string what = "--set " + std::string(param.name) + "=" + text + ": ";
    // The plug-in's own text-to-value conversion decides what the text means.
    if (!host::userValue(inst, param.id, text, &v)) fail(what + "'" + text + "' is not a value of this parameter");
    // A conversion may still yield NaN or infinity, which the range test below would not catch for
    // NaN.
    if (!std::isfinite(v)) fail(what + "not a number");
    // The bounds are inclusive, and the message shows them as the plug-in's value texts.
    if (v < param.min_value || v > param.max_value)
        fail(what + "outside the range " + inst.text(param.id, param.min_value) + " to " +
             inst.text(param.id, param.max_value));
    return v;
}

void loadPreset(const host::Library& lib, const host::Instance& inst, const std::string& name) {
    // The presets are indexed on every call; a name may match a preset's name or its file name.
    const host::PresetIndex presets = host::indexPresets(lib);
    const host::PresetInfo* pr = host::findPreset(presets, name);
    if (!pr) fail("no preset named '" + name + "' (--list shows them)");
    if (!host::loadPreset(inst, *pr)) fail("the plug-in could not load the preset '" + name + "'");
}

void loadStateFile(const host::Instance& inst, const std::string& path) {
    std::string text, error;
    if (!host::readStateFile(path, &text, &error)) fail(error);
    if (!inst.loadState(text)) fail("state file '" + path + "' holds no setting the plug-in reads");
}

// The state file loads first, then the preset over it, then each --set over both, so the most
// specific source wins.
void applySettings(const Options& o, const host::Library& lib, host::Instance& inst) {
    if (!o.loadState.empty()) loadStateFile(inst, o.loadState);
    if (!o.preset.empty()) loadPreset(lib, inst, o.preset);
    for (const auto& [name, text] : o.sets) {
        const clap_param_info_t param = resolveParam(inst, name);
        inst.setByFlush(param.id, resolveValue(inst, param, text));
    }
}

void listPlugin(const host::Library& lib, host::Instance& inst) {
    // Only the factory's first descriptor is shown, the same plug-in that main instantiates by its
    // first id.
    const clap_plugin_descriptor_t* d = lib.factory()->get_plugin_descriptor(lib.factory(), 0);
    std::printf("%s %s by %s (%s)\n%s\nfeatures:", d->name, d->version, d->vendor, d->id, d->description);
    // The feature list ends at a null entry, and a null list prints no features.
    for (const char* const* f = d->features; f && *f; ++f) std::printf(" %s", *f);
    std::printf("\n\n%-4s %-34s %-12s %s\n", "id", "name", "range", "default");
    const clap_plugin_params_t* p = inst.params();
    for (uint32_t k = 0; k < p->count(inst.plugin()); ++k) {
        clap_param_info_t info{};
        p->get_info(inst.plugin(), k, &info);
        char range[32];
        std::snprintf(range, sizeof range, "%g..%g", info.min_value, info.max_value);
        // The default is shown as the plug-in's own text for that value, not as a bare number.
        std::printf("%-4u %-34s %-12s %s\n", info.id, info.name, range, inst.text(info.id, info.default_value).c_str());
    }
    const host::PresetIndex presets = host::indexPresets(lib);
    std::printf("\npresets:\n");
    for (const host::PresetInfo& pr : presets.presets) std::printf("  %-22s %s\n", pr.name.c_str(), pr.description.c_str());
}

// Redraws one stderr line in place. For example, done 250 of 1000 fills 10 of the 40 cells and
// shows 25%. A total of 0 draws nothing, which avoids dividing by zero.
void progress(bool show, size_t done, size_t total) {
    if (!show || total == 0) return;
    done = std::min(done, total);
    const int width = 40;
    const int filled = static_cast<int>(width * done / total);
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(),
                 static_cast<int>(100 * done / total));
}

std::unique_ptr<AudioSource> builtInBassLine(bool stereo) {
    ChannelBuffers line{tal::bassRiff(kDemoRate, kDemoSeconds, kDemoPeak)};
    if (stereo) {
        // 10 ms at 48 kHz is 480 frames. The right channel is the left shifted late by that much,
        // with its first 480 frames silent and the left's last 480 dropped.
        const size_t late = static_cast<size_t>(0.01 * kDemoRate);
        std::vector<float> right(line[0].size(), 0.0f);
        std::copy(line[0].begin(), line[0].end() - static_cast<long>(late), right.begin() + static_cast<long>(late));
        line.push_back(std::move(right));
    }
    return std::make_unique<MemorySource>(kDemoRate, std::move(line));
}

// frames counts only what the source delivered, never the padding. written turns false when the
// sink refuses a block.
struct Rendered {
    size_t frames = 0;  // of the source
    float peak = 0;
    double seconds = 0;  // wall-clock time of the render
    bool written = true;
};

// The source through the plug-in into the sink in blocks of the host's size,
// on the file's sample clock. With a latency to compensate, as many frames of
// silence follow the source and the first `latency` frames out are dropped,
// so output frame k lines up with input frame k.
Rendered render(host::Instance& inst, AudioSource& source, AudioSink& sink, uint32_t blockSize, size_t latency,
                bool bar) {
    const auto channels = static_cast<uint32_t>(source.channels());
    host::AudioBlock block(channels, channels, blockSize);
    // Used only to scale the progress bar; the loop itself ends on what the source delivers.
    const size_t expected = source.announcedFrames() + latency;
    const auto t0 = std::chrono::steady_clock::now();
    Rendered r;
    bool ended = false;
    for (size_t at = 0;; at += blockSize) {
        // After the first short read the source is not read again; each later block is all zeros.
        const size_t got = ended ? 0 : source.read(block.in32, blockSize);
        if (got < blockSize) {
            ended = true;
            for (auto& c : block.in32) std::fill(c.begin() + static_cast<long>(got), c.end(), 0.0f);
        }
        r.frames += got;
        // The end is unknown (SIZE_MAX) until the source runs short. For example, with block 512,
        // latency 100 and a 1000-frame source, blocks at 0 and 512 are full, the one at 1024 is 76
        // frames, and 1536 stops the loop.
        const size_t total = ended ? r.frames + latency : SIZE_MAX;
        if (at >= total) break;
        const auto n = static_cast<uint32_t>(std::min<size_t>(blockSize, total - at));
        block.process(inst.plugin(), n, nullptr, nullptr, static_cast<int64_t>(at));
        inst.pumpMainThread();
        // The frames still owed to the latency are dropped from the front of the output. In the
        // same example, 100 are dropped from the first block, and 412 + 512 + 76 = 1000 frames are
        // written.
        const size_t skip = at < latency ? std::min<size_t>(latency - at, n) : 0;
        for (const auto& c : block.out32)
            for (size_t k = skip; k < n; ++k) r.peak = std::max(r.peak, std::fabs(c[k]));
        // The sink receives the block with the offset and count of frames to keep, so only frames
        // that line up with the input reach the file.
        if (!sink.write(block.out32, skip, n - skip)) {
            r.written = false;
            break;
        }
        // The bar is redrawn once every 64 blocks to keep stderr traffic low.
        if ((at / blockSize) % 64 == 0) progress(bar, at + n, expected);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The bar is completed to 100% even when the render stopped early or the announced length was
    // wrong.
    if (bar) {
        progress(bar, expected, expected);
        std::fputc('\n', stderr);
    }
    return r;
}

// Renders into the output file; false (with the reason) when it cannot be written.
bool renderToFile(const Options& o, host::Instance& inst, AudioSource& source, size_t latency, Rendered* r,
                  std::string* error) {
    AudioSink sink;
    if (!sink.open(o.output, source.rate(), source.channels(), error)) return false;
    // The bar is shown only when not --quiet, stderr is a terminal and the announced audio is over
    // 5 seconds, for example more than 240000 frames at 48 kHz.
    const bool bar = !o.quiet && isatty(STDERR_FILENO) && source.announcedFrames() > static_cast<size_t>(source.rate()) * 5;
    *r = render(inst, source, sink, o.block, latency, bar);
    // finish() is called only after every block was written, and its failure counts as a failed
    // write.
    if (r->written && sink.finish()) return true;
    *error = "cannot write " + o.output;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    // Clashing paths are refused before the plug-in is loaded, so nothing has been written when
    // the check fails.
    refuseClashes(o);
    std::string error;
    auto lib = host::Library::open(o.plugin, &error);
    if (!lib) fail(error);
    host::Host h;
    host::Instance inst(*lib, h, lib->firstPluginId());
    // The parameter interface is required because --set, --list and the value checks all go
    // through it.
    if (!inst.valid() || !inst.params()) fail("the plug-in in " + o.plugin + " cannot be instantiated");
    if (o.list) {
        listPlugin(*lib, inst);
        return 0;
    }

    // A snapshot takes the same settings as a render but processes no audio; the plug-in is
    // activated at 48 kHz so that it can draw.
    if (!o.snapshot.empty()) {
        applySettings(o, *lib, inst);
        if (!inst.activate(kDemoRate, 1, o.block)) fail("the plug-in refused the sample rate " + std::to_string(kDemoRate));
        const std::string problem = writeSnapshot(inst, o.snapshot, o.width, kSnapshotTimeout);
        // The instance is deactivated before any failure is reported, so the plug-in is shut down
        // either way.
        inst.deactivate();
        if (!problem.empty()) fail(problem);
        if (!o.quiet) std::printf("%s: editor at %u px\n", o.snapshot.c_str(), o.width);
        return 0;
    }

    std::unique_ptr<AudioSource> source;
    if (o.input.empty()) {
        source = builtInBassLine(o.demoStereo);
    } else {
        auto file = std::make_unique<FileSource>();
        if (!file->open(o.input, &error)) fail(error);
        source = std::move(file);
    }
    // The output's format is judged from its name before any processing, so a bad extension costs
    // no render time.
    if (!AudioSink::formatFor(o.output)) fail("unsupported output format '" + o.output + "': use .wav, .flac or .aiff");
    applySettings(o, *lib, inst);
    inst.setRenderMode(true);  // a slow machine is no gap in the file
    // Activation uses the source's own rate, so the file is processed on its own sample clock.
    if (!inst.activate(source->rate(), 1, o.block))
        fail("the plug-in refused the sample rate " + std::to_string(source->rate()));
    inst.startProcessing();
    // The latency is read only after activation, and only when compensation was asked for;
    // otherwise 0 keeps output and input frames unshifted.
    const size_t latency = o.compensate ? inst.latency() : 0;
    Rendered r;
    const bool written = renderToFile(o, inst, *source, latency, &r, &error);
    // Deactivated before a write error is reported, as with the snapshot.
    inst.deactivate();
    if (!written) fail(error);
    // Only a note: the frames that were present were rendered and written.
    if (source->incomplete())
        std::fprintf(stderr, "talvor-render: note: %s holds less audio than its header gives; rendered the %.3f s it holds\n",
                     o.input.c_str(), static_cast<double>(r.frames) / source->rate());
    // The state is saved after the render, so it holds the settings as they stand after
    // processing.
    if (!o.saveState.empty()) {
        std::string state;
        std::ofstream f(o.saveState, std::ios::binary);
        if (!inst.saveState(&state) || !(f << state)) fail("cannot save state to " + o.saveState);
    }
    if (!o.quiet) {
        const double seconds = static_cast<double>(r.frames) / source->rate();
        std::printf("%s: %.1f s of audio, %d channel%s, %.0f Hz\n", o.output.c_str(), seconds, source->channels(),
                    source->channels() > 1 ? "s" : "", source->rate());
        // For example, 10 s rendered in 2 s gives 5.0x, and a peak of 0.5 prints about -6.0 dBFS.
        // Silent output prints -inf instead of taking the log of 0.
        std::printf("real-time factor %.1fx, peak output %.1f dBFS\n", r.seconds > 0 ? seconds / r.seconds : 0.0,
                    r.peak > 0 ? 20 * std::log10(r.peak) : -INFINITY);
    }
    return 0;
}
