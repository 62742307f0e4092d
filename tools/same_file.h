// Whether two paths name one file, however they are spelt.
#pragma once
#include <string>

// True for one inode reached twice (./x, ../d/x, a hard link, a symbolic
// link); a file not yet there is the same as another path to that name in
// the same folder.
bool sameFile(const std::string& a, const std::string& b);
