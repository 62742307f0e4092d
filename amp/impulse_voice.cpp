/*
 * Turns a shared Impulse into one prepared convolver per output at a host rate. When impulseAtRate
 * returns a single response, every convolver is prepared from it, and the right can take over the
 * left's state.
 */
#include "impulse_voice.h"

namespace tal {

ImpulseVoice::ImpulseVoice(std::shared_ptr<const Impulse> source, double rate, int channels)
    : source_(std::move(source)), rate_(rate) {
    // Any count below 2 gives one output, any above 2 gives two.
    const int outputs = channels >= 2 ? 2 : 1;
    const std::vector<std::vector<float>> responses = impulseAtRate(*source_, rate, outputs);
    distinct_ = responses.size() == 2;
    convolvers_.resize(outputs);
    for (int c = 0; c < outputs; ++c) {
        const std::vector<float>& h = responses[distinct_ ? c : 0];
        convolvers_[c].prepare(h.data(), static_cast<int>(h.size()));
    }
}

void ImpulseVoice::matchRight() {
    // Only with one shared response: the right channel continues from the left's history.
    if (convolvers_.size() == 2 && !distinct_) convolvers_[1].copyStateFrom(convolvers_[0]);
}

void ImpulseVoice::reset() {
    for (Convolver& c : convolvers_) c.reset();
}

}  // namespace tal
