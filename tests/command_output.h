// What a shell command prints on its standard output, for tests that drive
// the command-line tools and hosts.
#pragma once

#include <cstdio>
#include <string>

// The command's standard output; its wait status (pclose's) in *status when given.
inline std::string commandOutput(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = rc;
    return out;
}
