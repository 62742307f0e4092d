// A decimal-comma number locale for the scope of a test. When the system
// has none, one is generated with localedef into a temporary directory.
#pragma once
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace testutil {

class CommaLocale {
public:
    CommaLocale() {
        if (!use() && generate()) use();
    }
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    bool active() const { return std::string(std::localeconv()->decimal_point) == ","; }

private:
    static constexpr const char* kName = "de_DE.UTF-8";
    bool use() const { return std::setlocale(LC_ALL, kName) != nullptr && active(); }
    static bool generate() {
        const std::string dir = ::testing::TempDir() + "talvor-locales";
        const std::string cmd = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir + "/" + kName +
                                "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return false;
        return setenv("LOCPATH", dir.c_str(), 1) == 0;
    }
};

// Skips the calling test when no comma locale can be had.
#define TALVOR_REQUIRE_COMMA_LOCALE(loc) \
    if (!(loc).active()) GTEST_SKIP() << "no decimal-comma locale (install 'locales', see scripts/install-deps)"

}  // namespace testutil
