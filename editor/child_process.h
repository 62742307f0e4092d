// A program run as a child without a shell: its arguments go to it as they
// are (no command string, so no quoting), its standard output is collected
// through a pipe, and the owner polls it from a timer instead of waiting.
// The child gets a process group of its own; ending the owner kills that
// group and reaps the child, so none is left behind.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace talgui {

class ChildProcess {
public:
    static constexpr size_t kMaxOutput = 65536;  // a path is at most 4096 bytes

    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs argv[0], found on PATH. False when it cannot start (no such
    // program, no resources); any previous child is stopped first.
    bool start(const std::vector<std::string>& argv);
    // Takes what the child wrote so far, without blocking. True once it has
    // exited and its output is complete.
    bool poll();
    bool running() const { return pid_ > 0; }
    // The exit code once poll() said it ended; -1 after a signal, or when
    // the host reaps children itself and the code is lost.
    int exitCode() const { return exitCode_; }
    const std::string& output() const { return output_; }
    // Kills the child's process group and reaps the child.
    void stop();

private:
    pid_t pid_ = -1;
    int pipe_ = -1;
    bool outputClosed_ = false;
    int exitCode_ = -1;
    std::string output_;

    void readAvailable();
    void closePipe();
};

}  // namespace talgui
