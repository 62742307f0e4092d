#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

extern char** environ;

namespace talgui {

namespace {

// Spawn attributes: a process group of its own (killed as one), no blocked
// signals and the usual dispositions whatever the host set for itself.
struct SpawnAttributes {
    posix_spawnattr_t attr;
    SpawnAttributes() {
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int s : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

// The child's descriptors: nothing to read, output into the pipe, errors
// discarded, and none of the host's open files.
struct SpawnFiles {
    posix_spawn_file_actions_t actions;
    explicit SpawnFiles(int outputEnd) {
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outputEnd, 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    ~SpawnFiles() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

bool ChildProcess::start(const std::vector<std::string>& argv) {
    stop();
    output_.clear();
    outputClosed_ = false;
    exitCode_ = -1;
    if (argv.empty()) return false;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int failed;
    {
        SpawnAttributes attributes;
        SpawnFiles files(ends[1]);
        failed = posix_spawnp(&pid, args[0], &files.actions, &attributes.attr, args.data(), environ);
    }
    close(ends[1]);
    if (failed != 0) {
        close(ends[0]);
        return false;
    }
    pid_ = pid;
    pipe_ = ends[0];
    return true;
}

void ChildProcess::readAvailable() {
    char buf[4096];
    while (pipe_ >= 0) {
        const ssize_t n = read(pipe_, buf, sizeof buf);
        if (n > 0) {
            output_.append(buf, static_cast<size_t>(n) < kMaxOutput - output_.size() ? static_cast<size_t>(n)
                                                                                  : kMaxOutput - output_.size());
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) closePipe();  // end of output
        return;                   // EAGAIN: nothing more for now
    }
}

void ChildProcess::closePipe() {
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
}

bool ChildProcess::poll() {
    if (pid_ <= 0) return true;
    readAvailable();
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) return false;
    // Ended (or reaped by a host that reaps every child: its code is lost).
    if (r == pid_ && WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
    pid_ = -1;
    readAvailable();  // what it wrote just before it ended
    closePipe();
    return true;
}

void ChildProcess::stop() {
    if (pid_ > 0) {
        // Only a child that is still ours: a reaped one's pid may be someone else's by now.
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }
    closePipe();
}

}  // namespace talgui
