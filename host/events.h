// Event lists between host and plug-in: parameter changes in, the
// plug-in's own reports out; and the two sides a front end keeps per
// parameter position: changes waiting for the next process call, and the
// values the plug-in reported (its editor's changes).
#pragma once
#include <clap/events.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace host {

// Host-to-plug-in event list.
class InputEvents {
public:
    InputEvents();
    InputEvents(const InputEvents&) = delete;
    InputEvents& operator=(const InputEvents&) = delete;
    // Room for `count` events, so that adding up to that many never allocates.
    void reserve(size_t count) { events_.reserve(count); }
    void paramValue(clap_id id, double value, uint32_t time = 0);
    void paramValueInSpace(clap_id id, double value, uint16_t space);
    void clear() { events_.clear(); }
    size_t size() const { return events_.size(); }
    const clap_input_events_t* clap() const { return &list_; }

private:
    std::vector<clap_event_param_value_t> events_;
    clap_input_events_t list_{};
};

// Plug-in-to-host event list; each event the plug-in pushes goes to `take`.
class OutputEvents {
public:
    using Take = void (*)(void* context, const clap_event_header_t* event);
    OutputEvents(Take take, void* context);
    OutputEvents(const OutputEvents&) = delete;
    OutputEvents& operator=(const OutputEvents&) = delete;
    const clap_output_events_t* clap() const { return &list_; }

private:
    Take take_;
    void* context_;
    clap_output_events_t list_{};
};

// An output list that keeps a copy of everything pushed (tests and tools).
class RecordedEvents : public OutputEvents {
public:
    struct Event {
        uint16_t type;
        uint32_t size;
        clap_id paramId;
        double value;  // value events only
    };
    RecordedEvents();
    std::vector<Event> events;
};

// Parameter changes waiting per position, set from any thread and taken
// into an event list by the thread that calls the plug-in next. Lock-free;
// a later change of the same parameter replaces the earlier one.
class PendingChanges {
public:
    explicit PendingChanges(const std::vector<clap_id>& ids);
    void set(uint32_t position, double value);
    // Appends one event per changed parameter (within the list's reserve).
    void takeInto(InputEvents& events);

private:
    struct Slot {
        std::atomic<double> value{0};
        std::atomic<bool> set{false};
    };
    std::vector<clap_id> ids_;
    std::unique_ptr<Slot[]> slots_;
};

// Parameter values the plug-in reported, per position: a counter that moves
// on every report, and the value reported. Written by the thread calling the
// plug-in, read by the front end's editor side.
class ParamReports {
public:
    struct Report {
        std::atomic<uint32_t> serial{0};
        std::atomic<double> value{0};
    };
    explicit ParamReports(const std::vector<clap_id>& ids);
    const Report& at(uint32_t position) const { return reports_[position]; }
    // The output list that feeds these reports.
    const OutputEvents& list() const { return list_; }

private:
    static void take(void* context, const clap_event_header_t* event);
    std::vector<clap_id> ids_;
    std::unique_ptr<Report[]> reports_;
    OutputEvents list_;
};

}  // namespace host
