/*
 * Loads a CLAP module's entry, either from a shared object opened with dlopen or from an entry
 * linked into the program, and finds its plug-in factory. Both open and linked go through start,
 * which checks the entry, calls its init and fetches the factory. The destructor calls deinit
 * before dlclose, so deinit runs while the module's code is still mapped.
 */
#include "library.h"

#include <dlfcn.h>

namespace host {

bool Library::start(const clap_plugin_entry_t* entry, const char* path, const std::string& name, std::string* error) {
    if (!entry || !entry->init || !entry->get_factory) {
        if (error) *error = name + " is not a CLAP plug-in (no clap_entry)";
        return false;
    }
    if (!entry->init(path)) {
        if (error) *error = name + ": entry init failed";
        return false;
    }
    // Set only after init has succeeded, so the destructor calls deinit for an initialised entry,
    // even when the factory lookup below then fails.
    entry_ = entry;
    factory_ = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!factory_) {
        if (error) *error = name + " has no plug-in factory";
        return false;
    }
    return true;
}

std::unique_ptr<Library> Library::open(const std::string& path, std::string* error) {
    std::unique_ptr<Library> lib(new Library());
    lib->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib->handle_) {
        if (error) *error = "cannot load " + path + ": " + dlerror();
        return nullptr;
    }
    const auto* entry = static_cast<const clap_plugin_entry_t*>(dlsym(lib->handle_, "clap_entry"));
    if (!lib->start(entry, path.c_str(), path, error)) return nullptr;
    return lib;
}

const Library& Library::linked(const clap_plugin_entry_t& entry) {
    static Library lib;
    // A function-local static starts only once, so a later call with a different entry still
    // returns the first library.
    static const bool started = lib.start(&entry, "", "the linked plug-in", nullptr);
    if (!started) lib.factory_ = nullptr;
    return lib;
}

Library::~Library() {
    if (entry_ && entry_->deinit) entry_->deinit();
    if (handle_) dlclose(handle_);
}

std::string Library::firstPluginId() const {
    if (!factory_ || factory_->get_plugin_count(factory_) == 0) return "";
    const clap_plugin_descriptor_t* d = factory_->get_plugin_descriptor(factory_, 0);
    return d && d->id ? d->id : "";
}

}  // namespace host
