// What the parameter values ask of a model: the circuit setting, the
// instrument level and the power amp's mode, jumped to or glided towards.
#include "amp.h"
#include "core.h"
#include "plugin.h"

tal::Setting Plugin::setting() const {
    double values[kParamCount];
    for (int id = 0; id < kParamCount; ++id) values[id] = param(id);
    return settingOf(values);
}

void Plugin::applyTo(tal::Amp* amp, bool now) const {
    amp->inputVolts = param(kInstrumentLevel) / 1000;
    amp->powerClip = param(kPowerAmp) > 0.5;
    amp->target = setting();
    const tal::Setting& t = amp->target;
    tal::Core& core = amp->core;
    if (now) {  // a jump to every new value: the switch part comes with it
        if (!core.setting.same(t)) core.apply(t);
        amp->glideCount = 0;
        return;
    }
    if (!t.sameSwitches(core.setting)) {
        tal::Setting s = core.setting;
        s.eq1On = t.eq1On;
        s.eq2On = t.eq2On;
        s.taper = t.taper;
        core.apply(s);
    }
}
