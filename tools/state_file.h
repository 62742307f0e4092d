// Reading a saved state for --load-state.
#pragma once
#include <string>

// The text of a state file, read up to one byte past the largest state the
// plug-in takes; false with the reason (not found, not a regular file, too
// large, empty).
bool readStateFile(const std::string& path, std::string* text, std::string* error);
