// A folder of one test's own and environment variables set for one test,
// both undone when the test ends; small file helpers for the two.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testenv {

struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/talvor-test-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Makes a folder inside (and those above it); returns its path.
    std::string make(const std::string& sub) const {
        std::filesystem::create_directories(path + "/" + sub);
        return path + "/" + sub;
    }
};

class Environment {
public:
    Environment() = default;
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    void set(const char* name, const std::string& value) {
        keep(name);
        setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        keep(name);
        unsetenv(name);
    }
    ~Environment() {
        for (const auto& [name, value] : saved_)
            if (value.first) setenv(name.c_str(), value.second.c_str(), 1);
            else unsetenv(name.c_str());
    }

private:
    void keep(const char* name) {
        if (saved_.count(name)) return;
        const char* v = std::getenv(name);
        saved_[name] = {v != nullptr, v ? v : ""};
    }
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// A desktop of the test's own inside `t`: a folder `bin` that is the whole
// PATH (for fake dialog programs), no session bus, XDG_DATA_HOME at
// `t`/data and no desktop name. Returns bin.
inline std::string bareDesktop(Environment& env, const TempDir& t) {
    const std::string bin = t.make("bin");
    env.set("PATH", bin);
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    env.set("XDG_RUNTIME_DIR", t.make("run"));
    env.set("XDG_DATA_HOME", t.path + "/data");
    env.unset("XDG_CURRENT_DESKTOP");
    return bin;
}

// A dialog program of the test's own in `bin`: it writes its arguments, one
// a line, to `argsFile`, then runs the shell commands `body`.
inline void fakeProgram(const std::string& bin, const std::string& name, const std::string& argsFile,
                        const std::string& body) {
    writeFile(bin + "/" + name,
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsFile + "'\n" + body + "\n", 0755);
}

}  // namespace testenv
