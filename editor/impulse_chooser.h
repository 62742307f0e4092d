// Picking an impulse-response file from the editor, in whatever host it
// runs in, without ever blocking the host's main thread: the desktop's
// chooser through the XDG desktop portal where one answers, else a dialog
// program of the desktop (zenity, kdialog) run as a child, else the
// responses in the impulse-response folders, one step at a time. The editor
// polls it from its timer; closing it closes any chooser still open.
#pragma once
#include <string>
#include <vector>

#include "child_process.h"
#include "pick.h"
#include "portal_picker.h"

namespace talgui {

class ImpulseChooser {
public:
    enum class Way { Idle, Portal, Dialog, Folders };

    // The folders the list steps through (impulseFolders()).
    std::vector<std::string> folders;

    // Opens a chooser (nothing while one is open). A file picked arrives
    // through poll(); `current` is the response playing, where the folder
    // list carries on from.
    void open(const PickRequest& request, const std::string& current);
    // The next (+1) or previous (-1) response in the folders after `current`,
    // or after the last one stepped to while `current` still plays (that one
    // was refused: the next step goes past it); "" when they hold none. The
    // note says where it is.
    std::string step(int direction, const std::string& current);
    // Moves an open chooser on; the path of a file picked, once, else "".
    std::string poll();
    bool busy() const { return way_ == Way::Portal || way_ == Way::Dialog; }
    // The way of the open chooser, or of the last one.
    Way way() const { return way_; }
    // A line about the chooser for the player ("" for nothing to say).
    const std::string& note() const { return note_; }
    // Closes any chooser (its child reaped, the portal's request closed).
    void close();

private:
    PortalPicker portal_;
    ChildProcess dialog_;
    PickRequest request_;
    std::string current_;
    std::string picked_;  // a folder pick, handed out by the next poll()
    std::string note_;
    std::string stepped_, steppedFrom_;  // the last step's response, and what played then
    Way way_ = Way::Idle;
    bool portalFailed_ = false;
    size_t nextProgram_ = 0;  // the dialog programs before it did not work here

    void startDialog();
    void endDialog();
    void fromFolders();
};

// The dialog programs to try, in order (the desktop's own first), each as
// its argument list for a request.
std::vector<std::vector<std::string>> dialogCommands(const PickRequest& request);

}  // namespace talgui
