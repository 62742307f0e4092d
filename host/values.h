// Reading a parameter value as a user types it (command line, test
// scripts): a value name, a number, or a text the plug-in shows.
#pragma once
#include <string>

#include "host.h"

namespace host {

// The value meant by `text` for parameter `id`, tried in this order: one of
// the parameter's value names, whole or as a unique beginning (ignoring
// case; a plain number is not taken as a beginning); a plain number; a text
// that the plug-in reads and would show itself. False when none applies.
bool userValue(const Instance& inst, clap_id id, const std::string& text, double* out);

}  // namespace host
