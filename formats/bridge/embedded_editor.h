// The CLAP editor of a hosted instance, created through the CLAP gui
// extension in an X11 child window of a host's parent window: what the LV2
// UI and the VST3 editor both show. Called from the host's UI thread.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "hosted.h"

using Display = struct _XDisplay;

namespace talfmt {

class EmbeddedEditor {
public:
    explicit EmbeddedEditor(Hosted& hosted);
    ~EmbeddedEditor();
    EmbeddedEditor(const EmbeddedEditor&) = delete;
    EmbeddedEditor& operator=(const EmbeddedEditor&) = delete;

    // Creates the editor in the X11 window `parent` at its preferred size;
    // false when the instance has no X11 editor or the display cannot be opened.
    bool open(unsigned long parent);
    // The child window holding the editor, and its size.
    unsigned long window() const { return window_; }
    void size(uint32_t* width, uint32_t* height) const;
    // The size nearest width x height the editor takes (its aspect ratio and range).
    void fit(uint32_t* width, uint32_t* height) const;
    // Fits the editor into width x height at its aspect ratio; the size taken.
    void resize(uint32_t* width, uint32_t* height);
    // The host's idle call: the editor's timers that are due (and, while the
    // instance does not process, the host's changes and the editor's reports
    // handed over here), then changed(position, value) for each parameter
    // the player moved since the last call.
    void idle(bool notProcessing, const std::function<void(uint32_t, double)>& changed);

private:
    Hosted& hosted_;
    Display* display_ = nullptr;
    unsigned long window_ = 0;
    std::vector<uint32_t> serials_;  // the last report of each parameter passed on
    bool created_ = false;
};

}  // namespace talfmt
