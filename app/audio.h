// The audio backends: each opens its devices or server connection, then
// calls Amp::process from its own real-time thread until stopped.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "amp.h"
#include "options.h"

namespace app {

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    virtual const char* name() const = 0;
    virtual double rate() const = 0;
    virtual uint32_t blockFrames() const = 0;  // the usual block
    virtual uint32_t maxFrames() const = 0;    // the largest block process may get
    // Starts calling amp.process (the amp is active); false with a reason.
    virtual bool start(Amp& amp, std::string* error) = 0;
    // Returns once process is no longer called.
    virtual void stop() = 0;
    // Frames from the instrument to the backend's input and from its
    // output to the speakers (-1 when unknown, e.g. ports left unconnected).
    virtual int64_t inputLatency() const = 0;
    virtual int64_t outputLatency() const = 0;
    // True, with the reason, once the audio has stopped on its own (the
    // server quit, the device went away).
    virtual bool lost(std::string* why) const = 0;
};

// Why JACK cannot take `name` as its client name ("" when it can): the
// library's limit on its length, which differs between JACK versions.
std::string jackClientNameProblem(const std::string& name);
// Null with a one-line reason when no server runs or the client is refused.
std::unique_ptr<AudioBackend> openJack(const Options& o, std::string* error);
// Null with a one-line reason when the devices cannot be opened or set up.
std::unique_ptr<AudioBackend> openAlsa(const Options& o, std::string* error);

// The line printed at start: the backend, its rate and block, the round trip.
std::string describeAudio(const AudioBackend& audio, uint32_t ampLatency);

}  // namespace app
