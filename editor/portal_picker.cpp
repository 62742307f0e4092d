/*
 * Asks the desktop portal's file chooser for one file over a private session-bus connection,
 * without ever blocking. start opens the connection, queues Hello, an AddMatch for Response
 * signals and the OpenFile call, then hands over to poll, which moves data on the socket and feeds
 * each waiting message to takeMessage. takeMessage first matches the call's reply by its serial to
 * learn the request's object path, then waits for the Response signal on that path and turns its
 * first URI into a local path through firstUri and pathOfFileUri. Every final state ends in stop,
 * which asks the portal to Close a request still open, flushes briefly, then closes the
 * connection.
 */
#include "portal_picker.h"

#include <dbus/dbus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace talgui {

namespace {

constexpr char kBus[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kFileChooser[] = "org.freedesktop.portal.FileChooser";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
// Matches Response from every Request object; takeMessage keeps only the one on this request's
// path.
constexpr char kResponseRule[] = "type='signal',interface='org.freedesktop.portal.Request',member='Response'";
constexpr char kFilterName[] = "Impulse responses (WAV, FLAC, AIFF, CAF)";
// Glob patterns match case-sensitively in some choosers.
const char* const kPatterns[] = {"*.wav", "*.WAV", "*.flac", "*.FLAC", "*.aiff", "*.AIFF",
                                 "*.aif", "*.AIF", "*.caf", "*.CAF"};
constexpr int kFlushTries = 16;  // non-blocking writes of the last messages at the end

// Unset and empty variables both come back as "".
std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One a{sv} entry whose variant the caller fills.
template <typename Fill>
void appendOption(DBusMessageIter* dict, const char* key, const char* signature, Fill fill) {
    // Opens the entry, writes the key, opens the variant with `signature`, lets fill write the
    // value, then closes both in reverse order; fill must write exactly what signature declares.
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    fill(&variant);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

// One named filter whose patterns are (kind, glob) pairs, matching the a(sa(us)) signature given
// in openFileCall.
void appendFilters(DBusMessageIter* variant) {
    DBusMessageIter filters, filter, patterns, pattern;
    dbus_message_iter_open_container(variant, DBUS_TYPE_ARRAY, "(sa(us))", &filters);
    dbus_message_iter_open_container(&filters, DBUS_TYPE_STRUCT, nullptr, &filter);
    const char* name = kFilterName;
    dbus_message_iter_append_basic(&filter, DBUS_TYPE_STRING, &name);
    dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &patterns);
    for (const char* glob : kPatterns) {
        const dbus_uint32_t kind = 0;  // a glob, not a MIME type
        dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &pattern);
        dbus_message_iter_append_basic(&pattern, DBUS_TYPE_UINT32, &kind);
        dbus_message_iter_append_basic(&pattern, DBUS_TYPE_STRING, &glob);
        dbus_message_iter_close_container(&patterns, &pattern);
    }
    dbus_message_iter_close_container(&filter, &patterns);
    dbus_message_iter_close_container(&filters, &filter);
    dbus_message_iter_close_container(variant, &filters);
}

// The folder as the portal takes it: bytes with a terminating zero.
void appendFolder(DBusMessageIter* variant, const std::string& folder) {
    DBusMessageIter bytes;
    dbus_message_iter_open_container(variant, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &bytes);
    const char* data = folder.c_str();
    // The size counts the zero that c_str() ends with: "/home" goes out as 6 bytes.
    dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(folder.size() + 1));
    dbus_message_iter_close_container(variant, &bytes);
}

// A token of this request, unique in the process: part of the request
// object's path, so it takes only letters, digits and '_'.
std::string handleToken() {
    // Atomic, so pickers starting on different threads still get distinct numbers; with the
    // process id the token reads like "talvor_1234_7".
    static std::atomic<unsigned> counter{0};
    char token[48];
    std::snprintf(token, sizeof token, "talvor_%ld_%u", static_cast<long>(getpid()), ++counter);
    return token;
}

DBusMessage* openFileCall(const PickRequest& r) {
    DBusMessage* m = dbus_message_new_method_call(kPortal, kPortalPath, kFileChooser, "OpenFile");
    if (!m) return nullptr;
    // Empty when there is no parent window; otherwise "x11:" and the window in hex.
    char parent[32] = "";
    if (r.parent) std::snprintf(parent, sizeof parent, "x11:%lx", r.parent);
    const char* parentText = parent;
    const char* title = r.title.c_str();
    DBusMessageIter args, options;
    dbus_message_iter_init_append(m, &args);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parentText);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &options);
    const std::string token = handleToken();
    appendOption(&options, "handle_token", "s", [&](DBusMessageIter* v) {
        const char* t = token.c_str();
        dbus_message_iter_append_basic(v, DBUS_TYPE_STRING, &t);
    });
    appendOption(&options, "modal", "b", [](DBusMessageIter* v) {
        const dbus_bool_t yes = TRUE;
        dbus_message_iter_append_basic(v, DBUS_TYPE_BOOLEAN, &yes);
    });
    // appendFilters has the fill shape itself, so it is passed directly.
    appendOption(&options, "filters", "a(sa(us))", appendFilters);
    if (!r.folder.empty())
        appendOption(&options, "current_folder", "ay", [&](DBusMessageIter* v) { appendFolder(v, r.folder); });
    dbus_message_iter_close_container(&args, &options);
    return m;
}

// A call to the bus daemon itself, with one optional string argument.
DBusMessage* busCall(const char* method, const char* argument) {
    DBusMessage* m = dbus_message_new_method_call(kBus, kBusPath, kBus, method);
    if (m && argument) dbus_message_append_args(m, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID);
    return m;
}

// Queues a message; false when there is no memory for it.
bool send(DBusConnection* bus, DBusMessage* m, dbus_uint32_t* serial = nullptr) {
    if (!m) return false;
    const bool ok = dbus_connection_send(bus, m, serial);
    dbus_message_unref(m);
    return ok;
}

// The first file of a Response's results (a{sv} with "uris": as).
std::string firstUri(DBusMessageIter* results) {
    // "" when the results are not an array, have no "uris" entry, or that entry is not a non-empty
    // string array.
    if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY) return "";
    DBusMessageIter entries;
    dbus_message_iter_recurse(results, &entries);
    for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
        DBusMessageIter entry, variant, uris;
        dbus_message_iter_recurse(&entries, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        if (std::strcmp(key, "uris") != 0 || !dbus_message_iter_next(&entry) ||
            dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT)
            continue;
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) continue;
        dbus_message_iter_recurse(&variant, &uris);
        if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING) continue;
        const char* uri = nullptr;
        dbus_message_iter_get_basic(&uris, &uri);
        return uri;
    }
    return "";
}

}  // namespace

std::string pathOfFileUri(const std::string& uri) {
    constexpr char kScheme[] = "file://";
    if (uri.compare(0, sizeof kScheme - 1, kScheme) != 0) return "";
    const size_t pathStart = uri.find('/', sizeof kScheme - 1);
    if (pathStart == std::string::npos) return "";
    const std::string host = uri.substr(sizeof kScheme - 1, pathStart - (sizeof kScheme - 1));
    if (!host.empty() && host != "localhost") return "";
    std::string path;
    for (size_t i = pathStart; i < uri.size(); ++i) {
        if (uri[i] != '%') {
            path += uri[i];
            continue;
        }
        // An escape needs two more characters; when hi is not a hex digit lo stays -1, so a short
        // or malformed escape, or %00 (a zero byte in a path), rejects the whole URI.
        const int hi = i + 2 < uri.size() ? hexDigit(uri[i + 1]) : -1, lo = hi >= 0 ? hexDigit(uri[i + 2]) : -1;
        if (lo < 0 || (hi == 0 && lo == 0)) return "";
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return path;
}

std::string sessionBusAddress() {
    const std::string address = environment("DBUS_SESSION_BUS_ADDRESS");
    if (!address.empty()) return address.find("autolaunch:") == std::string::npos ? address : "";
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    if (runtime.empty()) return "";
    const std::string socket = runtime + "/bus";
    struct stat st;
    // The socket file must exist and be a socket, else there is no bus to use.
    if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return "";
    // The path is escaped for D-Bus address syntax; the escaped copy belongs to libdbus and is
    // freed with dbus_free.
    char* escaped = dbus_address_escape_value(socket.c_str());
    if (!escaped) return "";
    const std::string result = std::string("unix:path=") + escaped;
    dbus_free(escaped);
    return result;
}

PickState PortalPicker::start(const PickRequest& request) {
    // One request per picker: any earlier one is closed and its result dropped first.
    stop();
    path_.clear();
    const std::string address = sessionBusAddress();
    if (address.empty()) return PickState::Unavailable;
    DBusError error;
    dbus_error_init(&error);
    // Opening connects the socket; the handshake happens in later polls.
    bus_ = dbus_connection_open_private(address.c_str(), &error);
    dbus_error_free(&error);
    if (!bus_) return PickState::Unavailable;
    // Without this, libdbus would end the whole process when the bus connection drops.
    dbus_connection_set_exit_on_disconnect(bus_, FALSE);
    // In this order on the wire: the bus's greeting, then the match for the
    // answer, then the call (so no answer comes before its match).
    if (!send(bus_, busCall("Hello", nullptr)) || !send(bus_, busCall("AddMatch", kResponseRule)) ||
        !send(bus_, openFileCall(request), &callSerial_))
        return fail();
    // The deadline only guards the wait for the call's reply; poll ignores it once handle_ is set.
    deadline_ = std::chrono::steady_clock::now() + kAnswerTime;
    return poll();
}

PickState PortalPicker::poll() {
    if (!bus_) return PickState::Unavailable;
    // A zero timeout moves only what the socket takes now, then returns.
    dbus_connection_read_write(bus_, 0);
    PickState s = PickState::Pending;
    // Stops at the first final state; messages still queued are dropped with the connection.
    while (s == PickState::Pending) {
        DBusMessage* m = dbus_connection_pop_message(bus_);
        if (!m) break;
        s = takeMessage(m);
        dbus_message_unref(m);
    }
    // A lost connection before the portal answered means try another way; after, the chooser is
    // gone, which counts as a cancel.
    if (s == PickState::Pending && !dbus_connection_get_is_connected(bus_))
        s = handle_.empty() ? PickState::Unavailable : PickState::Cancelled;
    if (s == PickState::Pending && handle_.empty() && std::chrono::steady_clock::now() > deadline_)
        s = PickState::Unavailable;
    if (s == PickState::Pending) return s;
    // After Picked or Cancelled the portal has ended the request, so stop must not send it Close.
    if (s != PickState::Unavailable) handle_.clear();  // the request is over: nothing to close
    stop();
    return s;
}

PickState PortalPicker::takeMessage(DBusMessage* m) {
    const int type = dbus_message_get_type(m);
    // An error reply to the OpenFile call itself.
    if (type == DBUS_MESSAGE_TYPE_ERROR && dbus_message_get_reply_serial(m) == callSerial_)
        return PickState::Unavailable;  // no portal, or none with a file chooser
    if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN && dbus_message_get_reply_serial(m) == callSerial_) {
        const char* handle = nullptr;
        // The reply must carry the request's object path; without it no Response can be matched.
        if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID))
            return PickState::Unavailable;
        handle_ = handle;
        return PickState::Pending;
    }
    if (dbus_message_is_signal(m, DBUS_INTERFACE_LOCAL, "Disconnected"))
        return handle_.empty() ? PickState::Unavailable : PickState::Cancelled;
    // Everything else, such as the replies to Hello and AddMatch or Responses of other requests,
    // is skipped.
    if (!dbus_message_is_signal(m, kRequest, "Response") || handle_.empty() ||
        !dbus_message_has_path(m, handle_.c_str()))
        return PickState::Pending;
    DBusMessageIter args;
    if (!dbus_message_iter_init(m, &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_UINT32)
        return PickState::Cancelled;
    // Only response 0 counts as a pick; any other code, or a missing results argument, is a
    // cancel.
    dbus_uint32_t response = 2;
    dbus_message_iter_get_basic(&args, &response);
    if (response != 0 || !dbus_message_iter_next(&args)) return PickState::Cancelled;
    path_ = pathOfFileUri(firstUri(&args));
    // A success with no URI, or one that is not a local file, is treated as a cancel.
    return path_.empty() ? PickState::Cancelled : PickState::Picked;
}

PickState PortalPicker::fail() {
    stop();
    return PickState::Unavailable;
}

// Does nothing without a connection, so it may be called any number of times.
void PortalPicker::stop() {
    if (!bus_) return;
    if (!handle_.empty()) {
        DBusMessage* close = dbus_message_new_method_call(kPortal, handle_.c_str(), kRequest, "Close");
        if (close) dbus_message_set_no_reply(close, TRUE);
        send(bus_, close);
    }
    // At most kFlushTries non-blocking passes, enough to get a final Close out without stalling
    // the editor's timer.
    for (int k = 0; k < kFlushTries && dbus_connection_get_is_connected(bus_) &&
                    dbus_connection_has_messages_to_send(bus_);
         ++k)
        dbus_connection_read_write(bus_, 0);
    // A private connection has to be closed before its last reference is released.
    dbus_connection_close(bus_);
    dbus_connection_unref(bus_);
    bus_ = nullptr;
    handle_.clear();
    // Zero so no later message matches a serial from a finished call.
    callSerial_ = 0;
}

}  // namespace talgui
