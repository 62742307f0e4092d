// The stage after the amps on the audio thread: the cabinet (a built-in one
// or the loaded response's voice) and the DI blend, one stage per channel.
// The response's voices arrive through the hand-over and leave through it
// once neither stage plays them any more; nothing here allocates or frees.
#include <algorithm>

#include "amp.h"
#include "di_match.h"
#include "plugin.h"

namespace {

// The stages play `voice` as their external cabinet, through the channel
// adapters of the next generation; the voice that played before stays
// with `leaving` until neither stage uses it.
void playVoice(CabinetAudio& c, tal::ImpulseVoice* voice) {
    c.generation ^= 1;
    tal::CabinetVoice* per[2] = {nullptr, nullptr};
    for (int ch = 0; ch < 2 && voice; ++ch) {
        ImpulseChannel& adapter = c.channels[c.generation][ch];
        adapter.voice = voice;
        adapter.channel = std::min(ch, voice->channels() - 1);
        per[ch] = &adapter;
    }
    c.left.setExternalVoice(per[0]);
    c.right.setExternalVoice(per[1]);
    c.leaving = c.voice;
    c.voice = voice;
}

bool stagesUse(const CabinetAudio& c, int generation) {
    for (const ImpulseChannel& adapter : c.channels[generation])
        if (c.left.uses(&adapter) || c.right.uses(&adapter)) return true;
    return false;
}

// A voice the stages let go of goes back for the main thread to free.
void retireLeaving(Plugin* p) {
    CabinetAudio& c = p->cabinet;
    if (!c.leaving || stagesUse(c, c.generation ^ 1)) return;
    p->ir.handover.retire(c.leaving);
    c.leaving = nullptr;
    ask_main(p);
}

}  // namespace

void prepareCabinets(Plugin* p) {
    releaseCabinetVoices(p);
    tal::defaultDiMatch();  // built once per process, here rather than on the audio thread
    CabinetAudio& c = p->cabinet;
    c.left.prepare(p->sampleRate);
    c.right = c.left;
    c.diL.assign(p->audio.bufL.size(), 0.0f);
    c.diR.assign(p->audio.bufR.size(), 0.0f);
    c.rightFollows = true;
}

void releaseCabinetVoices(Plugin* p) {
    CabinetAudio& c = p->cabinet;
    c.left.setExternalVoice(nullptr);
    c.right.setExternalVoice(nullptr);
    c.left.reset();
    c.right.reset();
    delete c.voice;
    delete c.leaving;
    c.voice = c.leaving = nullptr;
    joinImpulseBuild(p);
    delete p->ir.handover.take();
    p->ir.handover.freeRetired();
}

void takeImpulseVoice(Plugin* p) {
    CabinetAudio& c = p->cabinet;
    retireLeaving(p);
    if (c.leaving) return;  // one change at a time: the next waits in the hand-over
    if (p->ir.dropped.exchange(false) && c.voice) {
        playVoice(c, nullptr);
        return;
    }
    if (tal::ImpulseVoice* v = p->ir.handover.take()) playVoice(c, v);
}

void applyCabinetSettings(Plugin* p) {
    const int choice = tal::cabinetChoice(p->param(kCabinet));
    const double mic = p->param(kMicPosition) / 100, blend = p->param(kDiBlend) / 100;
    const tal::Amp* amp = p->models.ampL;
    const double diGain = amp ? tal::defaultDiMatch().gain(amp->target, amp->inputVolts) : 0.0;
    for (tal::CabinetStage* s : {&p->cabinet.left, &p->cabinet.right}) {
        s->setCabinet(choice);
        s->setMicPosition(mic);
        s->setBlend(blend);
        s->setDiGain(diGain);
    }
}

bool runCabinets(Plugin* p, uint32_t n, bool rightRan, bool rightRests, bool stereo) {
    CabinetAudio& c = p->cabinet;
    float* l = p->audio.bufL.data();
    float* r = p->audio.bufR.data();
    const int frames = static_cast<int>(n);
    // Identical channels and a response of their own on the right: the
    // right stage runs on the left model's output.
    const bool rightOwn = stereo && !rightRan && !rightRests && c.voice && c.voice->distinctRight();
    const bool rightStage = rightRan || rightOwn;
    if (rightStage && c.rightFollows) c.right = c.left;  // it takes up where the left one is
    // A resting right channel keeps its (silent) stage for when it wakes;
    // otherwise the right output is the left's while its stage is idle.
    if (!rightRests) c.rightFollows = !rightStage;
    if (rightOwn) {
        std::copy(l, l + n, r);
        std::copy(c.diL.data(), c.diL.data() + n, c.diR.data());
    }
    c.left.process(c.diL.data(), l, frames);
    if (rightStage) c.right.process(c.diR.data(), r, frames);
    return rightOwn;
}

void matchRightCabinet(Plugin* p) {
    CabinetAudio& c = p->cabinet;
    c.right = c.left;
    c.rightFollows = false;
    if (c.voice) c.voice->matchRight();
}

void resetCabinets(Plugin* p) {
    p->cabinet.left.reset();
    p->cabinet.right.reset();
}
