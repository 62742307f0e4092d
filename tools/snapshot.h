// talvor-render --snapshot: one editor frame as a PNG, drawn by the plug-in
// through its snapshot extension (no X server).
#pragma once
#include <cstdint>
#include <string>

#include "host.h"

// Waits up to timeoutSeconds for the response curves, then writes the frame.
// Returns an empty string on success, else the reason.
std::string writeSnapshot(const host::Instance& inst, const std::string& path, uint32_t width, double timeoutSeconds);
