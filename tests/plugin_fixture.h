// Loads the built .clap once per test binary through the host library.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host.h"

namespace testutil {

inline host::Library& plugin() {
    static std::unique_ptr<host::Library> lib = [] {
        std::string error;
        auto l = host::Library::open(TALVOR_CLAP_PATH, &error);
        if (!l) ADD_FAILURE() << error;
        return l;
    }();
    return *lib;
}

constexpr char kPluginId[] = "com.vexmoor.korvel-talvor-iii";

// A host side that can also offer no extensions at all (no timers, no
// parameter callbacks), as some hosts do.
struct TestHost : host::Host {
    bool offerExtensions = true;

protected:
    const void* extension(const char* id) const override { return offerExtensions ? host::Host::extension(id) : nullptr; }
};

// A created and initialised instance with its own host side.
struct Loaded {
    TestHost host;
    host::Instance inst{plugin(), host, kPluginId};
    const clap_plugin_t* p() const { return inst.plugin(); }
};

}  // namespace testutil
