// Writes the Turtle files of the LV2 bundle at build time from the CLAP
// module itself: ports, ranges, defaults and value names from its params
// extension, the presets from its preset discovery and preset loading.
//   talvor-lv2-ttl PLUGIN.clap BUNDLE_DIR
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host.h"
#include "lv2_ports.h"
#include "preset_index.h"

namespace {

using talfmt::PortLayout;

// Shared by all three files; the rdf prefix is added only to the plug-in file, whose scale points
// use rdf:value.
const char* const kPrefixes =
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n\n";

// Exits with status 1 so the build step stops. Any failure before the three writes at the end
// leaves the bundle directory untouched.
[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "talvor-lv2-ttl: %s\n", why.c_str());
    std::exit(1);
}

// A Turtle string literal: a backslash goes before each quote and backslash, so a"b becomes
// "a\"b".
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Nine significant digits, plus ".0" when there is neither a point nor an exponent, so Turtle
// reads a decimal: 1 gives "1.0", 0.5 stays "0.5" and 1e+20 stays as it is.
std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v);
    std::string s = text;
    return s.find_first_of(".e") == std::string::npos ? s + ".0" : s;
}

// A parameter's name without its parenthesised note.
std::string baseName(const std::string& name) {
    // Cuts at the first " (", so "Gain (dB)" gives "Gain".
    const size_t open = name.find(" (");
    return open == std::string::npos ? name : name.substr(0, open);
}

// "EQ 1: On (foot switch)" -> "eq_1_on".
std::string symbolOf(const std::string& name) {
    // Lower-cases letters and digits and turns each run of other characters into one underscore,
    // dropping leading and trailing ones. "EQ 1: On" gives e, q, _, 1, _ (the space after ':' adds
    // none), o, n. A leading digit or an empty result gets "p_": "2 Band" gives "p_2_band".
    std::string out;
    for (char c : baseName(name)) {
        if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (!out.empty() && out.back() != '_') out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0]))) out = "p_" + out;
    return out;
}

// The unit a continuous parameter names in its note: "(dB)", "(mV peak)".
std::string unitOf(const std::string& name) {
    // Only the start of the note is tested: "(dB)" must match exactly, while "(Hz ...)" and "(mV
    // peak)" match by prefix. The result is a ready indented Turtle line, or nothing.
    const size_t open = name.find(" (");
    if (open == std::string::npos) return "";
    const std::string note = name.substr(open + 2);
    if (note.rfind("dB)", 0) == 0) return "    units:unit units:db ;\n";
    if (note.rfind("Hz", 0) == 0) return "    units:unit units:hz ;\n";
    if (note.rfind("mV", 0) == 0)
        return "    units:unit [ a units:Unit ; rdfs:label \"millivolt\" ; units:symbol \"mV\" ; "
               "units:render \"%f mV\" ] ;\n";
    return "";
}

// valueNames[k] is the text of min_value + k.
struct Param {
    clap_param_info_t info;
    std::string symbol;
    std::vector<std::string> valueNames;  // stepped only
};

std::vector<Param> readParams(const host::Instance& inst) {
    std::vector<Param> out;
    std::set<std::string> symbols;
    const clap_plugin_params_t* p = inst.params();
    // A plug-in without the params extension yields no parameters; count is asked again on each
    // pass.
    for (uint32_t k = 0; p && k < p->count(inst.plugin()); ++k) {
        Param par{};
        if (!p->get_info(inst.plugin(), k, &par.info)) fail("no info for parameter " + std::to_string(k));
        par.symbol = symbolOf(par.info.name);
        // LV2 port symbols must be unique within a plug-in, and two names can fold to one symbol,
        // as "EQ On" and "EQ: On" both do.
        if (!symbols.insert(par.symbol).second) fail("two parameters share the port symbol " + par.symbol);
        // One name per whole step from min to max: min 0 and max 2 ask the text of 0, 1 and 2.
        if (par.info.flags & CLAP_PARAM_IS_STEPPED)
            for (double v = par.info.min_value; v <= par.info.max_value; v += 1)
                par.valueNames.push_back(inst.text(par.info.id, v));
        out.push_back(par);
    }
    return out;
}

// Writes no trailing separator; writePlugin puts ",\n" between ports.
void writeControlPort(std::ostream& o, uint32_t index, const Param& p) {
    o << "  [\n    a lv2:InputPort, lv2:ControlPort ;\n    lv2:index " << index << " ;\n    lv2:symbol "
      << quoted(p.symbol) << " ;\n    lv2:name " << quoted(p.info.name) << " ;\n    lv2:default "
      << number(p.info.default_value) << " ;\n    lv2:minimum " << number(p.info.min_value) << " ;\n    lv2:maximum "
      << number(p.info.max_value) << " ;\n";
    // A stepped parameter becomes an integer enumeration with one labelled scale point per step.
    if (!p.valueNames.empty()) {
        o << "    lv2:portProperty lv2:integer, lv2:enumeration ;\n";
        for (size_t k = 0; k < p.valueNames.size(); ++k)
            o << "    lv2:scalePoint [ rdfs:label " << quoted(p.valueNames[k]) << " ; rdf:value "
              << number(p.info.min_value + double(k)) << " ] ;\n";
    }
    o << unitOf(p.info.name) << "  ]";
}

void writeAudioPort(std::ostream& o, uint32_t index, bool input, const std::string& symbol, const std::string& name) {
    o << "  [\n    a lv2:AudioPort, " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n    lv2:index " << index
      << " ;\n    lv2:symbol " << quoted(symbol) << " ;\n    lv2:name " << quoted(name) << " ;\n  ]";
}

void writePlugin(std::ostream& o, const char* uri, const clap_plugin_descriptor_t& d, const std::vector<Param>& params,
                 uint32_t channels) {
    const PortLayout l{static_cast<uint32_t>(params.size()), channels};
    int major = 0, minor = 0;
    // "1.4" gives minor version 4; a version that does not parse leaves 0.
    std::sscanf(d.version, "%d.%d", &major, &minor);
    o << "<" << uri << ">\n  a lv2:Plugin, lv2:AmplifierPlugin ;\n  doap:name "
      << quoted(std::string(d.name) + (channels == 1 ? " (mono)" : " (stereo)")) << " ;\n  doap:maintainer [ foaf:name "
      << quoted(d.vendor) << " ] ;\n  rdfs:comment " << quoted(d.description) << " ;\n  lv2:minorVersion " << minor
      << " ;\n  lv2:microVersion 0 ;\n"
      << "  lv2:optionalFeature lv2:hardRTCapable, urid:map, opts:options ;\n"
      << "  opts:supportedOption bufsz:maxBlockLength ;\n"
      << "  lv2:extensionData state:interface ;\n  ui:ui <" << talfmt::kLv2UiUri << "> ;\n  lv2:port\n";
    // Ports are written in index order. With 22 parameters in stereo: 0–19 are parameters, 20 is
    // latency, 21–22 are inputs, 23–24 are outputs, and 25–26 are parameters 20 and 21.
    for (uint32_t k = 0; k < l.leading(); ++k) {
        writeControlPort(o, l.paramPort(k), params[k]);
        o << ",\n";
    }
    o << "  [\n    a lv2:OutputPort, lv2:ControlPort ;\n    lv2:index " << l.latency()
      << " ;\n    lv2:symbol \"latency\" ;\n    lv2:name \"Latency\" ;\n    lv2:designation lv2:latency ;\n"
      << "    lv2:portProperty lv2:reportsLatency, lv2:integer ;\n    units:unit units:frame ;\n  ]";
    // Mono ports are "in" and "out"; stereo ones are "in_l", "in_r", "out_l" and "out_r".
    const char* side[2] = {"l", "r"};
    const char* sideName[2] = {"Left", "Right"};
    for (uint32_t c = 0; c < channels; ++c) {
        o << ",\n";
        writeAudioPort(o, l.audioIn(c), true, channels == 1 ? "in" : std::string("in_") + side[c],
                       channels == 1 ? "Input" : std::string("Input ") + sideName[c]);
    }
    for (uint32_t c = 0; c < channels; ++c) {
        o << ",\n";
        writeAudioPort(o, l.audioOut(c), false, channels == 1 ? "out" : std::string("out_") + side[c],
                       channels == 1 ? "Output" : std::string("Output ") + sideName[c]);
    }
    for (uint32_t k = l.leading(); k < l.params; ++k) {
        o << ",\n";
        writeControlPort(o, l.paramPort(k), params[k]);
    }
    // The final port closes the plug-in's statement.
    o << " .\n\n";
}

std::vector<double> valuesOf(const host::Instance& inst, const std::vector<Param>& params) {
    std::vector<double> v;
    for (const Param& p : params) v.push_back(inst.value(p.info.id));
    return v;
}

// A preset as port values. The parameters it leaves alone (the player's
// calibration) are found by loading it over two different settings: what
// differs afterwards was kept, and is left out so the host keeps it too.
std::string presetPorts(const host::Library& lib, const host::PresetInfo& preset, const std::vector<Param>& params) {
    // Each instance gets its own Host. fromOthers has every parameter moved off its default, to
    // the maximum or, where that is the default, to the minimum.
    host::Host h1, h2;
    host::Instance fromDefaults(lib, h1, lib.firstPluginId());
    host::Instance fromOthers(lib, h2, lib.firstPluginId());
    for (const Param& p : params)
        fromOthers.setByFlush(p.info.id,
                              p.info.max_value != p.info.default_value ? p.info.max_value : p.info.min_value);
    if (!host::loadPreset(fromDefaults, preset) || !host::loadPreset(fromOthers, preset))
        fail("the plug-in cannot load its preset " + preset.name);
    const std::vector<double> a = valuesOf(fromDefaults, params), b = valuesOf(fromOthers, params);
    std::ostringstream o;
    for (size_t k = 0; k < params.size(); ++k) {
        // Take a parameter with default 0 and range 0 to 1. If the preset sets 0.5, both instances
        // read 0.5 and the value is written. If the preset leaves it alone, they read 0 and 1, and
        // it is omitted.
        if (a[k] != b[k]) continue;
        o << "  lv2:port [ lv2:symbol " << quoted(params[k].symbol) << " ; pset:value " << number(a[k]) << " ] ;\n";
    }
    return o.str();
}

std::string presetKey(const host::PresetInfo& p) {
    // Without a load key, the file name up to its first dot is used: "presets/clean.tlv" gives
    // "clean". A location without '/' keeps its whole name, because rfind's npos plus 1 wraps to
    // 0.
    if (p.hasLoadKey) return p.loadKey;
    const std::string file = p.location.substr(p.location.rfind('/') + 1);
    return file.substr(0, file.find('.'));
}

void write(const std::string& path, const std::string& text) {
    std::ofstream f(path);
    f << text;
    // The stream is tested after writing, so both a failed open and a failed write stop the build.
    if (!f) fail("cannot write " + path);
}

}  // namespace

// The module stays loaded to the end: unloaded, what its static set-up
// allocated would look leaked to a sanitizer build.
host::Library* keptLoaded = nullptr;

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: talvor-lv2-ttl PLUGIN.clap BUNDLE_DIR");
    std::string error;
    auto lib = host::Library::open(argv[1], &error);
    if (!lib) fail(error);
    const std::string dir = argv[2];
    host::Host h;
    // Supplies the parameter list and the descriptor. Each preset is measured on two fresh
    // instances of its own.
    host::Instance inst(*lib, h, lib->firstPluginId());
    if (!inst.valid()) fail("cannot create the plug-in");
    const std::vector<Param> params = readParams(inst);
    const clap_plugin_descriptor_t& d = *inst.plugin()->desc;
    const char* uris[2] = {talfmt::kLv2MonoUri, talfmt::kLv2StereoUri};

    // All three documents are built in memory and written only once every preset has loaded.
    std::ostringstream manifest, plugins, presets;
    manifest << kPrefixes;
    plugins << kPrefixes << "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n\n";
    presets << kPrefixes;
    // Mono and stereo share every parameter and differ only in their audio ports. The manifest
    // points both to talvor-iii.ttl.
    for (uint32_t channels = 1; channels <= 2; ++channels) {
        manifest << "<" << uris[channels - 1] << ">\n  a lv2:Plugin ;\n  lv2:binary <" << talfmt::kLv2Binary
                 << "> ;\n  rdfs:seeAlso <talvor-iii.ttl> .\n\n";
        writePlugin(plugins, uris[channels - 1], d, params, channels);
    }
    manifest << "<" << talfmt::kLv2UiUri << ">\n  a ui:X11UI ;\n  ui:binary <" << talfmt::kLv2Binary
             << "> ;\n  rdfs:seeAlso <talvor-iii.ttl> .\n\n";
    // The UI needs the host's idle calls and a parent window. Resizing and instance access are
    // optional.
    plugins << "<" << talfmt::kLv2UiUri << ">\n  a ui:X11UI ;\n"
            << "  lv2:requiredFeature ui:idleInterface, ui:parent ;\n"
            << "  lv2:optionalFeature ui:resize, <http://lv2plug.in/ns/ext/instance-access> ;\n"
            << "  lv2:extensionData ui:idleInterface, ui:resize .\n";
    const host::PresetIndex index = host::indexPresets(*lib);
    // Each preset is written for both plug-ins, and its URI is the base URI, ":preset:" and its
    // key.
    if (index.presets.empty()) fail("the plug-in lists no presets");
    for (const host::PresetInfo& p : index.presets) {
        const std::string uri = std::string("<") + talfmt::kLv2UriBase + ":preset:" + presetKey(p) + ">";
        manifest << uri << "\n  a pset:Preset ;\n  lv2:appliesTo <" << uris[0] << ">, <" << uris[1]
                 << "> ;\n  rdfs:label " << quoted(p.name) << " ;\n  rdfs:seeAlso <presets.ttl> .\n\n";
        // Only presets.ttl carries the port values; the manifest entry gives the label and where
        // to find them.
        presets << uri << "\n  a pset:Preset ;\n  lv2:appliesTo <" << uris[0] << ">, <" << uris[1]
                << "> ;\n  rdfs:label " << quoted(p.name) << " ;\n  rdfs:comment " << quoted(p.description) << " ;\n"
                << presetPorts(*lib, p, params) << "  .\n\n";
    }
    write(dir + "/manifest.ttl", manifest.str());
    write(dir + "/talvor-iii.ttl", plugins.str());
    write(dir + "/presets.ttl", presets.str());
    // Releasing the pointer means the library is never closed, even after main returns.
    keptLoaded = lib.release();
    return 0;
}
