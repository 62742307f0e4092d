/*
 * Reads the argument list into an Options value and writes it to the caller only when every
 * argument is valid. Each argument is recorded in a set, so repeats are rejected. Options that
 * take a value consume the following argument. After the loop, the recorded set is checked against
 * a table of contradicting pairs. presetNumber reuses the same digit reader, and usageText appends
 * the window's keys from keyHelp.
 */
#include "options.h"

#include <cstdlib>
#include <set>

#include "controls.h"

namespace app {

namespace {

// Accepts only plain decimal digits: signs, spaces and empty text fail. At most 9 digits keeps the
// value below 10^9, so strtoul and the uint32_t cast cannot overflow. Leading zeros pass: "048000"
// reads as 48000.
bool readCount(const std::string& text, uint32_t low, uint32_t high, uint32_t* out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return false;
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (v < low || v > high) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Options that cannot be given together: each pair leaves it to chance
// which of the two the player meant.
struct Clash {
    // Option spellings as typed, with -h already recorded as --help.
    const char *first, *second, *why;
};
// Table order decides which message is shown when several pairs clash.
constexpr Clash kClashes[] = {
    {"--jack", "--alsa", "choose one backend"},
    {"--connect", "--no-connect", "choose one"},
    {"--preset", "--load-state", "both choose the sound to start from"},
    {"--jack", "--rate", "JACK runs at the server's rate"},
    {"--jack", "--block", "JACK runs at the server's block size"},
    {"--alsa", "--name", "the client name is JACK's"},
    {"--alsa", "--connect", "connections are JACK's"},
    {"--alsa", "--no-connect", "connections are JACK's"},
};

// The first pair in table order whose two options were both given; "" when none are.
std::string clashAmong(const std::set<std::string>& given) {
    for (const Clash& c : kClashes)
        if (given.count(c.first) && given.count(c.second))
            return std::string(c.first) + " and " + c.second + " contradict each other: " + c.why;
    return "";
}

}  // namespace

std::string parseOptions(const std::vector<std::string>& args, Options* out) {
    // Filled locally, so *out keeps its old contents when an error is returned.
    Options o;
    std::set<std::string> given;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // -h is recorded as --help, so "-h --help" counts as the same option given twice. Values
        // are consumed by value() and never enter the set.
        if (!given.insert(a == "-h" ? "--help" : a).second) return "option " + a + " is given twice";
        // Computed before value() advances i.
        const bool hasValue = i + 1 < args.size();
        // Moves i onto the value, so the loop's ++i then skips past it. A value that looks like an
        // option, as in "--preset --jack", is still taken as the value.
        auto value = [&]() -> const std::string& { return args[++i]; };
        if (a == "--help" || a == "-h") o.help = true;
        else if (a == "--jack") o.backend = BackendChoice::Jack;
        else if (a == "--alsa") o.backend = BackendChoice::Alsa;
        else if (a == "--connect") o.connect = true;
        else if (a == "--no-connect") o.connect = false;
        else if (a == "--no-gui") o.gui = false;
        else if (a == "--input" || a == "--output" || a == "--preset" || a == "--load-state" || a == "--plugin" ||
                 a == "--name" || a == "--rate" || a == "--block") {
            // The option is the last argument.
            if (!hasValue) return "option " + a + " needs a value";
            const std::string& v = value();
            if (a == "--input") o.input = v;
            else if (a == "--output") o.output = v;
            else if (a == "--preset") o.preset = v;
            else if (a == "--load-state") o.loadState = v;
            else if (a == "--plugin") o.plugin = v;
            else if (a == "--name") {
                // An empty name is rejected here. Names that are too long for JACK are checked
                // later by jackClientNameProblem.
                if (v.empty()) return "--name needs a client name";
                o.clientName = v;
            } else if (a == "--rate") {
                // From 8000 to 384000 Hz, inclusive; rateGiven lets main warn when JACK ignores
                // it.
                if (!readCount(v, 8000, 384000, &o.rate)) return "--rate expects a sample rate from 8000 to 384000 Hz, got '" + v + "'";
                o.rateGiven = true;
            } else {
                // From 16 to 8192 frames, inclusive.
                if (!readCount(v, 16, 8192, &o.block)) return "--block expects a frame count from 16 to 8192, got '" + v + "'";
                o.blockGiven = true;
            }
        } else {
            return "unknown argument '" + a + "' (--help lists the options)";
        }
    }
    // Checked only after every argument has been read, so the message names the contradicting pair
    // rather than the order they came in.
    const std::string clash = clashAmong(given);
    if (!clash.empty()) return clash;
    *out = o;
    return "";
}

std::optional<uint32_t> presetNumber(const std::string& value) {
    uint32_t n = 0;
    // Any string of 1 to 9 digits, 0 included, counts as a number; the caller checks it against
    // the preset count. Longer digit strings and anything else are treated as names.
    if (!readCount(value, 0, 999999999, &n)) return std::nullopt;
    return n;
}

std::string usageText() {
    return "Usage: talvor-iii [options]\n"
           "\n"
           "Plays your instrument through the Korvel Talvor-III Bass Amp: the amp's editor in its own\n"
           "window, audio through JACK when a JACK server (or PipeWire's JACK) runs, else ALSA.\n"
           "The last sound and window size are remembered in $XDG_CONFIG_HOME/talvor-iii\n"
           "(default ~/.config/talvor-iii) and restored at the next start.\n"
           "\n"
           "  --jack, --alsa        use this backend only (default: JACK if a server runs, else ALSA)\n"
           "  --input X             JACK: the port to play from (default: the first system capture port);\n"
           "                        ALSA: the capture device (default \"default\")\n"
           "  --output X            JACK: LEFT[,RIGHT] ports (default: the first two system playback ports);\n"
           "                        ALSA: the playback device (default \"default\")\n"
           "  --connect             JACK: connect to the system (or given) ports at start (the default)\n"
           "  --no-connect          JACK: leave the ports unconnected, for a patchbay\n"
           "  --name NAME           JACK client name (default talvor-iii)\n"
           "  --rate HZ             ALSA sample rate (default 48000); JACK runs at the server's\n"
           "  --block N             ALSA period in frames (default 256); JACK uses the server's\n"
           "  --preset NAME         start from a factory preset: its name, file name (e.g. clean-di)\n"
           "                        or number (1 is the first in the order of talvor-render --list)\n"
           "  --load-state FILE     start from a saved sound (a .talpreset or any saved state);\n"
           "                        --preset and --load-state exclude each other\n"
           "  --plugin PATH         the .clap to play (default: the one installed with this program)\n"
           "  --no-gui              no window: run until Ctrl+C (or SIGTERM)\n"
           "  --help                this text\n"
           "\n"
           "Keys in the window:\n" +
           keyHelp() +
           "\n"
           "Round-trip latency (the backend's plus the amp's 31 samples) is printed at start.\n";
}

}  // namespace app
