// Writes the factory presets as VST3 preset files at build time, from the
// same table as the LV2 presets (the built CLAP module's presets) and the
// built VST3 module's class and names:
//   talvor-vst3-presets PLUGIN.clap MODULE.so OUT_DIR
// Each file is OUT_DIR/<vendor>/<plug-in name>/<preset name>.vstpreset, the
// folder where Ardour and other Linux hosts look for a plug-in's presets.
// Its one chunk is a component state in DPF's format with the parameters the
// preset sets; what it keeps (the calibration) is left out, so the module
// keeps it too.
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "preset_table.h"
#include "travesty/factory.h"
#include "vst3_symbols.h"

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "talvor-vst3-presets: %s\n", why.c_str());
    std::exit(1);
}

struct ModuleInfo {
    std::string classId;  // the audio module class, 32 hex digits of its bytes
    std::string vendor, name;
};

ModuleInfo readModule(const char* path) {
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) fail(dlerror());
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(lib, "ModuleEntry"));
    auto exit = reinterpret_cast<bool (*)()>(dlsym(lib, "ModuleExit"));
    auto factoryOf = reinterpret_cast<v3_plugin_factory** (*)()>(dlsym(lib, "GetPluginFactory"));
    if (!entry || !exit || !factoryOf || !entry(lib)) fail(std::string(path) + " is no VST3 module");
    v3_plugin_factory** f = factoryOf();
    ModuleInfo m;
    v3_factory_info factory{};
    if (f && v3_cpp_obj(f)->get_factory_info(f, &factory) == V3_OK) m.vendor = factory.vendor;
    for (int32_t k = 0; f && k < v3_cpp_obj(f)->num_classes(f); ++k) {
        v3_class_info info{};
        if (v3_cpp_obj(f)->get_class_info(f, k, &info) != V3_OK || std::strcmp(info.category, "Audio Module Class"))
            continue;
        char hex[3];
        for (uint8_t byte : info.class_id) m.classId += (std::snprintf(hex, sizeof hex, "%02X", byte), hex);
        m.name = info.name;
    }
    exit();
    dlclose(lib);
    if (m.classId.empty() || m.vendor.empty() || m.name.empty()) fail(std::string(path) + " has no audio module class");
    return m;
}

// A value as DPF's getState writes it: whole numbers for stepped
// parameters, else the float in 12 significant digits.
std::string dpfValue(const clap_param_info_t& info, double v) {
    char text[40];
    if (info.flags & CLAP_PARAM_IS_STEPPED) std::snprintf(text, sizeof text, "%d", static_cast<int>(std::lround(v)));
    else std::snprintf(text, sizeof text, "%.12g", static_cast<double>(static_cast<float>(v)));
    return text;
}

// DPF's component state: NUL-ended keys and values between markers, the
// whole ended by 0xFE and a NUL.
std::string componentState(const talfmt::PresetTable& table, const talfmt::PresetSetting& preset) {
    using namespace std::string_literals;
    std::string s = "__dpf_parameters_begin__\0"s;
    for (uint32_t k = 0; k < table.params.size(); ++k)
        if (preset.values[k]) s += talfmt::vst3Symbol(k) + '\0' + dpfValue(table.params[k], *preset.values[k]) + '\0';
    return s + "__dpf_parameters_end__\0\xfe\0"s;
}

void putLittleEndian(std::string* out, uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out->push_back(static_cast<char>((v >> (8 * k)) & 0xff));
}

// The preset file: header ("VST3", version 1, the class id in ASCII, the
// offset of the chunk list), the component state chunk, then the list of
// chunks (id, offset, size), all little-endian.
std::string presetFile(const std::string& classId, const std::string& state) {
    constexpr uint64_t kHeaderSize = 4 + 4 + 32 + 8;
    std::string f = "VST3";
    putLittleEndian(&f, 1, 4);
    f += classId;
    putLittleEndian(&f, kHeaderSize + state.size(), 8);
    f += state;
    f += "List";
    putLittleEndian(&f, 1, 4);
    f += "Comp";
    putLittleEndian(&f, kHeaderSize, 8);
    putLittleEndian(&f, state.size(), 8);
    return f;
}

// A name as a folder or file name, by Ardour's rule for names on any file system.
std::string pathName(std::string name) {
    for (char& c : name)
        if (std::strchr("<>:\"/\\|?*", c)) c = '_';
    return name;
}

}  // namespace

// The CLAP module stays loaded to the end: unloaded, what its static set-up
// allocated would look leaked to a sanitizer build.
host::Library* keptLoaded = nullptr;

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: talvor-vst3-presets PLUGIN.clap MODULE.so OUT_DIR");
    std::string error;
    auto lib = host::Library::open(argv[1], &error);
    if (!lib) fail(error);
    talfmt::PresetTable table;
    if (!talfmt::readPresetTable(*lib, &table, &error)) fail(error);
    const ModuleInfo module = readModule(argv[2]);
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(argv[3]) / pathName(module.vendor) / pathName(module.name);
    std::error_code ec;
    fs::remove_all(argv[3], ec);
    fs::create_directories(dir, ec);
    for (const talfmt::PresetSetting& p : table.presets) {
        const fs::path file = dir / (pathName(p.info.name) + ".vstpreset");
        std::ofstream out(file, std::ios::binary);
        out << presetFile(module.classId, componentState(table, p));
        if (!out) fail("cannot write " + file.string());
    }
    keptLoaded = lib.release();
    return 0;
}
