#include "talvor_vst3.h"

START_NAMESPACE_DISTRHO

Plugin* createPlugin() { return new TalvorVst3(); }

END_NAMESPACE_DISTRHO
