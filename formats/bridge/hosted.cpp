/*
 * Builds the hosted instance of the linked CLAP plug-in and reads its parameters by position.
 * Members initialise in declaration order, so host exists before instance takes it, and instance
 * exists before processor and standIn. A position past the id list yields 0.0 or empty text.
 */
#include "hosted.h"

extern "C" const clap_plugin_entry_t clap_entry;

namespace talfmt {

namespace {

const host::Library& linkedPlugin() { return host::Library::linked(clap_entry); }

}  // namespace

Hosted::Hosted(uint32_t channels)
    : instance(linkedPlugin(), host, linkedPlugin().firstPluginId()), processor(instance, channels), standIn(instance) {
    if (instance.valid()) instance.configurePorts(processor.channels());
}

double Hosted::valueAt(uint32_t position) const {
    const auto& ids = instance.paramIds();
    return position < ids.size() ? instance.value(ids[position]) : 0.0;
}

std::string Hosted::textAt(uint32_t position, double value) const {
    const auto& ids = instance.paramIds();
    return position < ids.size() ? instance.text(ids[position], value) : "";
}

}  // namespace talfmt
