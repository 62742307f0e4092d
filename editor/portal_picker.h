// The desktop's file chooser through the XDG desktop portal
// (org.freedesktop.portal.FileChooser.OpenFile) on the session bus.
//
// Everything runs on a private connection of our own, polled from the
// editor's timer: the connection is opened, the bus's Hello, the match for
// the answer and the call itself are queued at once, and each poll moves
// what the socket takes and reads what arrived, without waiting. The portal
// ties the request to this connection, so closing it (the editor closing)
// closes the chooser too.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "pick.h"

struct DBusConnection;
struct DBusMessage;

namespace talgui {

class PortalPicker {
public:
    // How long the portal may take to answer the call (it may first have to
    // be started) before the chooser gives up on it; the player's time in
    // the chooser is not limited.
    static constexpr std::chrono::milliseconds kAnswerTime{4000};

    PortalPicker() = default;
    ~PortalPicker() { stop(); }
    PortalPicker(const PortalPicker&) = delete;
    PortalPicker& operator=(const PortalPicker&) = delete;

    // Asks for the chooser; Unavailable at once without a session bus.
    PickState start(const PickRequest& request);
    PickState poll();
    // The chosen file once poll() said Picked.
    const std::string& path() const { return path_; }
    // Closes the chooser, if open, and the connection.
    void stop();

private:
    DBusConnection* bus_ = nullptr;
    uint32_t callSerial_ = 0;
    std::string handle_;  // the request object, once the portal answered
    std::string path_;
    std::chrono::steady_clock::time_point deadline_{};

    PickState takeMessage(DBusMessage* m);
    PickState fail();
};

// The local path of a file:// URI ("" for any other kind), %XX decoded.
std::string pathOfFileUri(const std::string& uri);
// The session bus's address: $DBUS_SESSION_BUS_ADDRESS, else the user
// bus's socket in $XDG_RUNTIME_DIR when it exists; "" for none. An
// "autolaunch:" address would start a bus on the way: none either.
std::string sessionBusAddress();

}  // namespace talgui
