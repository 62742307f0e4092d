// Reading a small text file (a preset, a saved state) that must be a regular
// file: a FIFO would block the caller in open or read, a device might never
// end. Header-only, so the plug-in and every front end read by one rule.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

// The largest state text the plug-in takes, so the largest saved state or
// preset file anything reads: the settings (far below 64 KiB) and a cabinet
// impulse response's samples (at most about 20.6 MB).
constexpr size_t kStateMaxBytes = size_t(24) << 20;

enum class SmallFile { Read, Missing, NotRegular, ReadError, TooLarge };

// Checked before opening and again on the open file (the name may point
// elsewhere by then), opened without blocking, read up to one byte past
// `limit`. *osError: errno of a failed stat or read, else 0.
inline SmallFile readSmallFile(const std::string& path, size_t limit, std::string* text, int* osError) {
    *osError = 0;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return *osError = errno, SmallFile::Missing;
    const int fd = S_ISREG(st.st_mode) ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        return SmallFile::NotRegular;
    }
    char chunk[4096];
    ssize_t n = 1;
    while (text->size() <= limit && n != 0) {
        n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno != EINTR) break;
        if (n > 0) text->append(chunk, static_cast<size_t>(n));
    }
    if (n < 0) *osError = errno;
    close(fd);
    if (n < 0) return SmallFile::ReadError;
    return text->size() > limit ? SmallFile::TooLarge : SmallFile::Read;
}
