/*
 * Reads a saved state through readSmallFile, capped at kStateMaxBytes, and turns each outcome into
 * a message that names the file; only a non-empty read succeeds.
 */
#include "state_file.h"

#include <cerrno>
#include <cstring>

#include "small_file.h"
#include "state.h"

bool readStateFile(const std::string& path, std::string* text, std::string* error) {
    int osError = 0;
    const SmallFile r = readSmallFile(path, kStateMaxBytes, text, &osError);
    const std::string file = "state file '" + path + "'";
    switch (r) {
    case SmallFile::Read:
        if (!text->empty()) return true;
        *error = file + " is empty";
        break;
    case SmallFile::Missing:
        *error = osError == ENOENT ? file + " not found" : "cannot read " + file + ": " + std::strerror(osError);
        break;
    case SmallFile::NotRegular: *error = file + " is not a regular file"; break;
    case SmallFile::ReadError: *error = "cannot read " + file + ": " + std::strerror(osError); break;
    case SmallFile::TooLarge:
        *error = file + " is larger than " + std::to_string(kStateMaxBytes / 1024) + " KiB, more than any saved state";
        break;
    }
    return false;
}
