// What the editor's file pickers share: what to ask for and how a pick ends.
#pragma once
#include <string>

namespace talgui {

struct PickRequest {
    std::string title;
    std::string folder;         // where to start; may be empty
    unsigned long parent = 0;   // the host's top-level X window; 0 for none
};

enum class PickState {
    Pending,      // the chooser is open (or still starting)
    Picked,       // a file was chosen
    Cancelled,    // the player closed the chooser without one
    Unavailable,  // this way of choosing does not work here: try the next one
};

}  // namespace talgui
