// Parameter events from the host, editor events to the host, and the
// main-thread request shared by the audio path, flush and state loading.
#include <cmath>

#include "plugin.h"

// Rounds to the nearest index, halves away from zero: 0.4 gives 2 and 0.5 gives 4.
int desiredFactor(const Plugin* p) { return std::lround(p->param(kOversampling)) > 0 ? 4 : 2; }

void ask_main(Plugin* p) {
    // exchange returns the old flag, so only the call that raises it asks the host, and later
    // calls stay quiet until onMainThread lowers it; without request_callback the flag stays up
    // for the shell timer to find.
    if (!p->shared.mainRequested.exchange(true) && p->host && p->host->request_callback)
        p->host->request_callback(p->host);
}

void apply_events(Plugin* p, const clap_input_events_t* in) {
    if (!in || !in->size || !in->get) return;
    const uint32_t n = in->size(in);
    for (uint32_t k = 0; k < n; ++k) {
        const clap_event_header_t* h = in->get(in, k);
        if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE) continue;
        // A header shorter than a value event is skipped rather than read past its end.
        if (h->size < sizeof(clap_event_param_value_t)) continue;
        const auto* ev = reinterpret_cast<const clap_event_param_value_t*>(h);
        // Ids outside the table are ignored, which keeps every PD and params index in range.
        if (ev->param_id >= static_cast<clap_id>(kParamCount)) continue;
        if (std::isnan(ev->value)) continue;  // NaN automation must not jump to the maximum
        const int id = static_cast<int>(ev->param_id);
        // setParam also raises paramsDirty, so the audio thread gives the new values to the
        // models.
        p->setParam(id, clampParam(id, ev->value));
    }
}

void emit_gui(Plugin* p, const clap_output_events_t* out) {
    EditorEvent e;
    while (p->editor.events.pop(&e)) {
        if (!out || !out->try_push) continue;  // a host without a list: the events are dropped
        if (e.kind == EditorEvent::kValue) {
            clap_event_param_value_t ev{};
            ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
            ev.param_id = static_cast<clap_id>(e.paramId);
            ev.cookie = nullptr;
            ev.note_id = -1;
            ev.port_index = -1;
            ev.channel = -1;
            ev.key = -1;
            ev.value = e.value;
            out->try_push(out, &ev.header);
        } else {
            clap_event_param_gesture_t ev{};
            // Any kind other than kValue and kGestureBegin goes out as a gesture end.
            const uint16_t type =
                e.kind == EditorEvent::kGestureBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END;
            ev.header = {sizeof ev, 0, 0, type, 0};
            ev.param_id = static_cast<clap_id>(e.paramId);
            out->try_push(out, &ev.header);
        }
    }
}
