// The plug-in's entry: a .clap opened with dlopen (tests, tools, the
// standalone program), or the clap_entry linked into the program itself
// (the LV2 and VST3 modules). Initialised on open, de-initialised on close.
#pragma once
#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include <memory>
#include <string>

namespace host {

class Library {
public:
    // Null with a one-line reason in *error when the file is no CLAP module.
    static std::unique_ptr<Library> open(const std::string& path, std::string* error);
    // The entry linked into this program, initialised once and de-initialised
    // when the program (or the module it is linked into) ends. Without a
    // factory when its init fails.
    static const Library& linked(const clap_plugin_entry_t& entry);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const clap_plugin_entry_t* entry() const { return entry_; }
    const clap_plugin_factory_t* factory() const { return factory_; }
    // Id of the first plug-in the factory offers ("" when none).
    std::string firstPluginId() const;

private:
    Library() = default;
    bool start(const clap_plugin_entry_t* entry, const char* path, const std::string& name, std::string* error);
    void* handle_ = nullptr;
    const clap_plugin_entry_t* entry_ = nullptr;
    const clap_plugin_factory_t* factory_ = nullptr;
};

}  // namespace host
