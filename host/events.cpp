/*
 * Builds the event lists as CLAP callback tables whose ctx points back at the owning object, which
 * is why copying is deleted. InputEvents stores value events and OutputEvents forwards each pushed
 * event to a callback. PendingChanges keeps per-position atomic slots that takeInto drains into an
 * input list. ParamReports decodes the plug-in's value events into a per-position value and serial
 * counter.
 */
#include "events.h"

namespace host {

namespace {

clap_event_param_value_t valueEvent(clap_id id, double value, uint32_t time) {
    clap_event_param_value_t ev{};
    ev.header = {sizeof ev, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    ev.param_id = id;
    // -1 is the CLAP wildcard for note, port, channel and key, so the change applies to the whole
    // parameter.
    ev.note_id = -1;
    ev.port_index = -1;
    ev.channel = -1;
    ev.key = -1;
    ev.value = value;
    return ev;
}

}  // namespace

// ---------------------------------------------------------------- input

InputEvents::InputEvents() {
    list_.ctx = this;
    list_.size = [](const clap_input_events_t* l) {
        return static_cast<uint32_t>(static_cast<const InputEvents*>(l->ctx)->events_.size());
    };
    list_.get = [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
        const auto& ev = static_cast<const InputEvents*>(l->ctx)->events_;
        // An index past the end yields nullptr rather than reading out of range.
        return i < ev.size() ? &ev[i].header : nullptr;
    };
}

void InputEvents::paramValue(clap_id id, double value, uint32_t time) { events_.push_back(valueEvent(id, value, time)); }

void InputEvents::paramValueInSpace(clap_id id, double value, uint16_t space) {
    paramValue(id, value);
    // The event is built in the core space, then its space id is overwritten.
    events_.back().header.space_id = space;
}

// ---------------------------------------------------------------- output

OutputEvents::OutputEvents(Take take, void* context) : take_(take), context_(context) {
    list_.ctx = this;
    list_.try_push = [](const clap_output_events_t* l, const clap_event_header_t* h) {
        const auto* self = static_cast<const OutputEvents*>(l->ctx);
        // A null header is skipped, and every push reports success, so the plug-in never sees a
        // full list.
        if (h) self->take_(self->context_, h);
        return true;
    };
}

RecordedEvents::RecordedEvents()
    : OutputEvents(
          [](void* context, const clap_event_header_t* h) {
              // Events other than value and gesture events keep CLAP_INVALID_ID and a value of 0.
              Event e{h->type, h->size, CLAP_INVALID_ID, 0};
              if (h->type == CLAP_EVENT_PARAM_VALUE) {
                  const auto* v = reinterpret_cast<const clap_event_param_value_t*>(h);
                  e.paramId = v->param_id;
                  e.value = v->value;
              } else if (h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || h->type == CLAP_EVENT_PARAM_GESTURE_END) {
                  e.paramId = reinterpret_cast<const clap_event_param_gesture_t*>(h)->param_id;
              }
              static_cast<RecordedEvents*>(context)->events.push_back(e);
          },
          this) {}

// ---------------------------------------------------------------- pending

PendingChanges::PendingChanges(const std::vector<clap_id>& ids) : ids_(ids), slots_(new Slot[ids.size()]) {}

void PendingChanges::set(uint32_t position, double value) {
    // Positions past the id list are ignored.
    if (position >= ids_.size()) return;
    // The value is stored before the flag, so a takeInto that sees the flag reads this value or a
    // newer one.
    slots_[position].value = value;
    slots_[position].set = true;
}

void PendingChanges::takeInto(InputEvents& events) {
    for (uint32_t k = 0; k < ids_.size(); ++k)
        if (slots_[k].set.exchange(false)) events.paramValue(ids_[k], slots_[k].value);
}

// ---------------------------------------------------------------- reports

ParamReports::ParamReports(const std::vector<clap_id>& ids)
    : ids_(ids), reports_(new Report[ids.size()]), list_(take, this) {}

void ParamReports::take(void* context, const clap_event_header_t* e) {
    // Ignores events outside the core space, events that are not value events, and events too
    // small to hold one.
    if (e->space_id != CLAP_CORE_EVENT_SPACE_ID || e->type != CLAP_EVENT_PARAM_VALUE ||
        e->size < sizeof(clap_event_param_value_t))
        return;
    auto* self = static_cast<ParamReports*>(context);
    const auto* ev = reinterpret_cast<const clap_event_param_value_t*>(e);
    // Looks up the position linearly and drops ids that are not in the list.
    for (size_t k = 0; k < self->ids_.size(); ++k)
        if (self->ids_[k] == ev->param_id) {
            self->reports_[k].value = ev->value;
            // The serial moves after the value is stored, so a reader that sees the new serial
            // finds the new value.
            self->reports_[k].serial.fetch_add(1);
            return;
        }
}

}  // namespace host
