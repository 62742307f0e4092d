#include "same_file.h"

#include <sys/stat.h>

namespace {

// A file by its inode; one not yet there by its folder's inode and its name.
struct Place {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;
};

bool placeOf(const std::string& path, Place* out) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        *out = {st.st_dev, st.st_ino, ""};
        return true;
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(folder.c_str(), &st) != 0) return false;
    *out = {st.st_dev, st.st_ino, path.substr(slash == std::string::npos ? 0 : slash + 1)};
    return true;
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
    Place pa, pb;
    return placeOf(a, &pa) && placeOf(b, &pb) && pa.dev == pb.dev && pa.ino == pb.ino && pa.name == pb.name;
}
