// The cabinet's impulse response on the main thread: loaded from a file or a
// saved state, described for the editor and the command lines, and made
// ready for the host rate on a build thread of its own, whose voice reaches
// the audio thread through the hand-over.
#include <exception>

#include "fpmode.h"
#include "impulse.h"
#include "plugin.h"

namespace {

void buildBody(Plugin* p, std::shared_ptr<const tal::Impulse> ir, double rate, int channels) {
    dk::ScopedFlushDenormals ftz;
    try {
        p->ir.handover.offer(std::make_unique<tal::ImpulseVoice>(std::move(ir), rate, channels));
    } catch (const std::exception&) {
        // No memory, or rates too far apart to resample: the response stays silent.
    }
}

}  // namespace

void joinImpulseBuild(Plugin* p) {
    if (p->ir.build.joinable()) p->ir.build.join();
}

void buildImpulseVoice(Plugin* p, bool now) {
    if (!p->shared.active || !p->ir.impulse) return;
    joinImpulseBuild(p);
    const int channels = p->shared.outChannels > 1 ? 2 : 1;
    // An offline render waits for its response, so that it plays from the
    // same sample every time.
    if (now || p->shared.offline) return buildBody(p, p->ir.impulse, p->sampleRate, channels);
    try {
        p->ir.build = std::thread(buildBody, p, p->ir.impulse, p->sampleRate, channels);
    } catch (const std::exception&) {
        buildBody(p, p->ir.impulse, p->sampleRate, channels);  // no thread: made here
    }
}

void setImpulse(Plugin* p, std::shared_ptr<const tal::Impulse> ir, const std::string& path) {
    p->ir.dropped = false;
    p->ir.impulse = std::move(ir);
    p->ir.path = path;
    p->ir.problem.clear();
    buildImpulseVoice(p, false);
}

bool loadImpulse(Plugin* p, const std::string& path, std::string* message) {
    auto ir = std::make_shared<tal::Impulse>();
    if (!tal::loadImpulseFile(path, ir.get(), message)) {
        p->ir.problem = *message;
        return false;
    }
    setImpulse(p, std::move(ir), path);
    return true;
}

std::string impulseDescription(const Plugin* p) { return p->ir.impulse ? tal::describeImpulse(*p->ir.impulse) : ""; }

std::string impulsePath(const Plugin* p) { return p->ir.impulse ? p->ir.path : ""; }

std::string impulseProblem(const Plugin* p) { return p->ir.problem; }

// The voice playing goes out at the audio thread's next take: an empty
// response plays as off.
void clearImpulse(Plugin* p) {
    joinImpulseBuild(p);
    p->ir.impulse.reset();
    p->ir.path.clear();
    p->ir.problem.clear();
    p->ir.handover.offer(nullptr);  // an offer not yet taken goes too
    p->ir.dropped = true;
}
