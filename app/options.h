// The command line of the standalone program, read into plain settings.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

enum class BackendChoice { Automatic, Jack, Alsa };

struct Options {
    BackendChoice backend = BackendChoice::Automatic;
    std::string input;   // JACK: the port to read from; ALSA: the capture device
    std::string output;  // JACK: "LEFT[,RIGHT]" ports; ALSA: the playback device
    uint32_t rate = 48000;  // ALSA only: JACK runs at the server's rate
    uint32_t block = 256;   // ALSA period in frames; JACK uses the server's
    bool rateGiven = false, blockGiven = false;
    bool connect = true;
    std::string clientName = "talvor-iii";
    std::string preset, loadState, plugin;
    bool gui = true;
    bool help = false;
};

// Reads the arguments after the program name; "" on success, else one line
// saying what is wrong.
std::string parseOptions(const std::vector<std::string>& args, Options* out);

// The number a --preset value gives (1 is the first preset, in the order of
// talvor-render --list and of the number keys); none when the value is a name.
std::optional<uint32_t> presetNumber(const std::string& value);

// What --help prints: options and the keys of the window.
std::string usageText();

}  // namespace app
