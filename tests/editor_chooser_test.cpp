// The impulse-response chooser without an X server: the folder list, the
// child-process runner, dialog programs (fake ones first on PATH), and the
// desktop portal on a private session bus, with a fake portal of the test's
// own answering on it (or nothing, or a portal that never answers).
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "impulse_chooser.h"
#include "impulse_folders.h"
#include "portal_picker.h"
#include "temp_env.h"

namespace {

using talgui::ImpulseChooser;
using talgui::PickRequest;
using Lines = std::vector<std::string>;

using testenv::Environment;
using testenv::linesOf;
using testenv::readFile;
using testenv::TempDir;
using testenv::writeFile;

// Signal 0 only checks that the process exists, and a zombie still exists, so this is true only
// once the child has been both killed and reaped.
bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Polls like the editor's timer until the chooser hands out a file or
// closes; a liveness cap only (no speed is measured here).
std::string pollOut(ImpulseChooser& c, double capSeconds = 20) {
    // The steady clock keeps the cap from being stretched or cut short by changes to the wall
    // clock; the default is 20 seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(capSeconds);
    while (std::chrono::steady_clock::now() < end) {
        const std::string path = c.poll();
        // An empty path while busy() is still true means the chooser is still waiting; empty and
        // not busy is a cancel or a failure, returned as "".
        if (!path.empty() || !c.busy()) return path;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reaching the cap fails the test but still returns "", so the caller's own expectations
    // report as well.
    ADD_FAILURE() << "the chooser neither picked nor closed";
    return "";
}

// Waits for a file that a fake program writes.
std::string awaitFile(const std::string& path) {
    // Up to 2000 reads 5 ms apart, about 10 seconds; a trailing newline marks the write as
    // finished, so a half-written file is never returned.
    for (int k = 0; k < 2000; ++k) {
        const std::string text = readFile(path);
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "";
}

// --------------------------------------------------------------- folders

TEST(ImpulseFolders, ListsResponsesAndStepsThroughThem) {
    TempDir t;
    Environment env;
    // Pointing the data home into the temporary folder makes the user folder
    // t.path/data/talvor-iii/impulses, which the next line creates.
    env.set("XDG_DATA_HOME", t.path + "/data");
    const std::string user = t.make("data/talvor-iii/impulses");
    const std::string extra = t.make("extra");
    // Mixed-case extensions, several formats, a text file, a hidden .wav and a bare name "wav"
    // with no dot; the expected list below keeps only five of the eight.
    for (const char* name : {"b.WAV", "a.flac", "c.aif", "e.caf", "f.aiff", "notes.txt", ".hidden.wav", "wav"})
        writeFile(user + "/" + name, "x");
    // A folder named like a response, which must not be listed.
    t.make("data/talvor-iii/impulses/d.wav");  // a folder, not a response
    writeFile(extra + "/z.wav", "x");

    // The extra folder is given with a ../ detour; the check on back() shows it comes out
    // normalised, after the user folder.
    const std::vector<std::string> folders = talgui::impulseFolders(extra + "/../extra");
    ASSERT_GE(folders.size(), 2u);
    EXPECT_EQ(folders.front(), user);
    EXPECT_EQ(folders.back(), extra);
    // Each folder's entries are sorted by name and appear in the order of the folders, so the five
    // user files come before z.wav.
    const std::vector<std::string> list = talgui::listResponses({user, extra});
    const Lines names = {"a.flac", "b.WAV", "c.aif", "e.caf", "f.aiff"};
    ASSERT_EQ(list.size(), names.size() + 1);
    for (size_t k = 0; k < names.size(); ++k) EXPECT_EQ(list[k], user + "/" + names[k]);
    EXPECT_EQ(list.back(), extra + "/z.wav");

    struct Step {
        std::string current;
        int step;
        std::string want;
    };
    // Steps wrap at both ends, and a current path that is not in the list (or is empty) steps as
    // if it sat just outside it: +1 gives the first entry and -1 gives the last.
    for (const Step& s : {Step{list[0], +1, list[1]}, Step{list.back(), +1, list[0]}, Step{list[0], -1, list.back()},
                          Step{"/elsewhere/x.wav", +1, list[0]}, Step{"", -1, list.back()}})
        EXPECT_EQ(talgui::steppedResponse(list, s.current, s.step), s.want) << s.current << " " << s.step;
    // An empty list gives "" whatever the current path.
    EXPECT_EQ(talgui::steppedResponse({}, list[0], +1), "");
}

// --------------------------------------------------------------- child processes

TEST(ChildProcess, CollectsOutputAndExitCodeWithArgumentsAsGiven) {
    talgui::ChildProcess c;
    // After the script, "sh" becomes $0 and the three awkward arguments become "$@"; the output
    // below shows each one arrived whole and unexpanded, so nothing re-parsed them.
    ASSERT_TRUE(c.start({"sh", "-c", "printf '%s|' \"$@\"; exit 3", "sh", "a b", "$(x)", "'"}));
    while (!c.poll()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(c.output(), "a b|$(x)|'|");
    EXPECT_EQ(c.exitCode(), 3);
    // A program that cannot be found makes start() return false.
    EXPECT_FALSE(c.start({"talvor-no-such-program"}));
}

TEST(ChildProcess, StopKillsAndReapsTheChild) {
    pid_t pid = 0;
    {
        talgui::ChildProcess c;
        // exec replaces the shell with sleep, so the printed pid is the process that must be
        // killed later.
        ASSERT_TRUE(c.start({"sh", "-c", "echo $$; exec sleep 30"}));
        // Up to 2000 polls 2 ms apart; polling is what gathers the output until the pid line is
        // complete.
        for (int k = 0; k < 2000 && c.output().find('\n') == std::string::npos; ++k) {
            c.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        pid = static_cast<pid_t>(std::atol(c.output().c_str()));
        ASSERT_GT(pid, 0);
        // The child is still sleeping, so it has not finished.
        EXPECT_FALSE(c.poll());
    }  // the owner goes: the child is killed and reaped, not left a zombie
    // The block has ended and the ChildProcess is gone; the child must already be reaped.
    EXPECT_TRUE(gone(pid));
}

// --------------------------------------------------------------- dialog programs

// Fake dialog programs in a folder that is the whole PATH, and no session bus.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The returned folder is where fake() puts its programs.
        bin = testenv::bareDesktop(env, t);
        request.title = "Impulse response";
        // The start folder exists, so the dialogs are given a real folder.
        request.folder = t.make("start");
    }
    // A fake program: writes its arguments to NAME.args, then runs `body`.
    void fake(const std::string& name, const std::string& body) {
        // The arguments file sits in t.path as NAME.args, which argsOf reads back one line per
        // argument.
        testenv::fakeProgram(bin, name, t.path + "/" + name + ".args", body);
    }
    Lines argsOf(const std::string& name) { return linesOf(readFile(t.path + "/" + name + ".args")); }

    TempDir t;
    Environment env;
    std::string bin;
    PickRequest request;
    ImpulseChooser chooser;
};

TEST_F(DialogTest, EachWayOfEndingADialog) {
    struct Case {
        const char* what;
        const char* zenity;   // body, or null for no such program
        const char* kdialog;
        const char* desktop;  // XDG_CURRENT_DESKTOP
        std::string picked;
    };
    // A zenity exit of 1 is the player's cancel, so kdialog is not tried even though it exists;
    // exit 255 with a display error means zenity cannot run here, so kdialog follows; a KDE
    // desktop asks kdialog first.
    const std::vector<Case> cases = {
        {"zenity picks", "echo '/data/my cab.wav'; exit 0", nullptr, "", "/data/my cab.wav"},
        {"zenity cancelled", "exit 1", "echo /from/kdialog.wav", "", ""},
        {"zenity cannot run here: kdialog", "echo 'cannot open display' >&2; exit 255", "echo /k.wav", "", "/k.wav"},
        {"only kdialog", nullptr, "echo /k.wav", "", "/k.wav"},
        {"KDE asks kdialog first", "echo /z.wav", "echo /k.wav", "KDE", "/k.wav"},
    };
    for (const Case& c : cases) {
        // Both fakes are removed so each case has only the programs it names.
        for (const char* name : {"zenity", "kdialog"}) unlink((bin + "/" + name).c_str());
        if (c.zenity) fake("zenity", c.zenity);
        if (c.kdialog) fake("kdialog", c.kdialog);
        env.set("XDG_CURRENT_DESKTOP", c.desktop);
        // A new chooser for each case, so nothing one case leaves behind reaches the next.
        ImpulseChooser fresh;
        fresh.open(request, "");
        EXPECT_EQ(fresh.way(), ImpulseChooser::Way::Dialog) << c.what;
        EXPECT_EQ(pollOut(fresh), c.picked) << c.what;
        EXPECT_FALSE(fresh.busy()) << c.what;
        EXPECT_EQ(fresh.note(), "") << c.what;
    }
}

// The request reaches the program as arguments, never through a shell: a
// folder full of shell syntax arrives intact and runs nothing.
TEST_F(DialogTest, RequestArrivesAsArgumentsUntouched) {
    // The folder name holds a quote, $( ), backticks and double quotes; any shell that ran on it
    // would create the pwned files checked for below.
    request.folder = t.make("it's $(touch pwned) `touch pwned2` \"q\"");
    request.parent = 0x2a00007;
    fake("zenity", "exit 1");
    chooser.open(request, "");
    EXPECT_EQ(pollOut(chooser), "");
    const Lines z = argsOf("zenity");
    ASSERT_GE(z.size(), 5u);
    EXPECT_EQ(z[0], "--file-selection");
    EXPECT_EQ(z[1], "--title=Impulse response");
    // The folder gets a trailing slash so zenity opens inside it.
    EXPECT_EQ(z.back(), "--filename=" + request.folder + "/");
    // Both the temporary folder and the working folder are checked, since either could be where a
    // shell ran.
    EXPECT_EQ(access((t.path + "/pwned").c_str(), F_OK), -1);
    EXPECT_EQ(access("pwned", F_OK), -1);

    env.set("XDG_CURRENT_DESKTOP", "KDE");
    fake("kdialog", "exit 1");
    ImpulseChooser kde;
    kde.open(request, "");
    EXPECT_EQ(pollOut(kde), "");
    // kdialog gets the same window id written in decimal (0x2a00007 is 44040199), and a filter
    // naming each extension in lower and upper case.
    EXPECT_EQ(argsOf("kdialog"), (Lines{"--title", "Impulse response", "--attach", "44040199", "--getopenfilename",
                                        request.folder + "/",
                                        "Impulse responses (*.wav *.WAV *.flac *.FLAC *.aiff *.AIFF *.aif *.AIF "
                                        "*.caf *.CAF)"}));
}

TEST_F(DialogTest, WithoutAnyChooserTheFolderListSteps) {
    // With no dialog program and no session bus, the chooser falls back to the folder list; at
    // first no response exists anywhere.
    chooser.folders = talgui::impulseFolders("");
    chooser.open(request, "");
    EXPECT_EQ(pollOut(chooser), "");
    EXPECT_EQ(chooser.way(), ImpulseChooser::Way::Folders);
    // The note names the user folder where responses would be looked for.
    EXPECT_EQ(chooser.note(), "no file chooser here, and no responses in " + t.path +
                                  "/data/talvor-iii/impulses");

    const std::string folder = t.make("data/talvor-iii/impulses");
    for (const char* name : {"a.wav", "b.flac", "c.wav"}) writeFile(folder + "/" + name, "x");
    // The folders are listed again after the files exist; opening then hands out the first one
    // straight away.
    chooser.folders = talgui::impulseFolders("");
    chooser.open(request, "");
    EXPECT_EQ(pollOut(chooser), folder + "/a.wav");
    EXPECT_EQ(chooser.note(), "no file chooser here: 1 of 3 in " + folder);
    // step() returns the neighbour of the current file and updates the note to its position.
    EXPECT_EQ(chooser.step(+1, folder + "/a.wav"), folder + "/b.flac");
    EXPECT_EQ(chooser.note(), "2 of 3 in " + folder);
    // b.flac was refused (a.wav plays on): the next step goes past it.
    EXPECT_EQ(chooser.step(+1, folder + "/a.wav"), folder + "/c.wav");
    // Stepping forward from the last file wraps to the first.
    EXPECT_EQ(chooser.step(+1, folder + "/c.wav"), folder + "/a.wav");
    // Stepping back from the first file wraps to the last.
    EXPECT_EQ(chooser.step(-1, folder + "/a.wav"), folder + "/c.wav");
}

// Closing the editor (or destroying the instance) while a dialog is open
// ends the dialog: killed and reaped.
TEST_F(DialogTest, ClosingEndsAnOpenDialog) {
    // The pid is written before exec, so it belongs to the sleeping dialog process itself.
    fake("zenity", "echo $$ > '" + t.path + "/pid'; exec /bin/sleep 30");
    pid_t pid = 0;
    {
        ImpulseChooser c;
        c.open(request, "");
        pid = static_cast<pid_t>(std::atol(awaitFile(t.path + "/pid").c_str()));
        ASSERT_GT(pid, 0);
        // While the dialog runs, poll() hands out nothing and the chooser stays busy.
        EXPECT_EQ(c.poll(), "");
        EXPECT_TRUE(c.busy());
        c.open(request, "");  // a second click while it is open starts nothing
        EXPECT_EQ(linesOf(readFile(t.path + "/pid")).size(), 1u);
    }
    // Leaving the block destroys the chooser, which must have killed and reaped the dialog.
    EXPECT_TRUE(gone(pid));
}

// --------------------------------------------------------------- the portal

TEST(Portal, FileUrisAndBusAddresses) {
    struct Uri {
        const char* uri;
        const char* path;
    };
    // Percent escapes decode to bytes, including UTF-8; localhost counts as local; another host,
    // another scheme, a cut-short escape, an escape to NUL and a non-hex escape all give "".
    for (const Uri& u : {Uri{"file:///a%20b/c%C3%A9.wav", "/a b/c\xc3\xa9.wav"}, Uri{"file://localhost/x.wav", "/x.wav"},
                         Uri{"file://otherhost/x.wav", ""}, Uri{"https://x/y.wav", ""}, Uri{"file:///a%2", ""},
                         Uri{"file:///a%00b", ""}, Uri{"file:///a%zzb", ""}})
        EXPECT_EQ(talgui::pathOfFileUri(u.uri), u.path) << u.uri;

    TempDir t;
    Environment env;
    // A unix address in the environment is returned as it is, while "autolaunch:" gives "".
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/x");
    EXPECT_EQ(talgui::sessionBusAddress(), "unix:path=/run/x");
    env.set("DBUS_SESSION_BUS_ADDRESS", "autolaunch:");
    EXPECT_EQ(talgui::sessionBusAddress(), "");
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    // Without the variable the runtime folder is tried, but only a socket named bus there counts,
    // and none exists yet.
    env.set("XDG_RUNTIME_DIR", t.path);
    EXPECT_EQ(talgui::sessionBusAddress(), "");
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/bus", t.path.c_str());
    // Binding creates the socket file that the next lookup finds.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(talgui::sessionBusAddress(), "unix:path=" + t.path + "/bus");
    close(s);
}

// A private session bus (no service may be started on it) for one test.
struct SessionBus {
    TempDir t;
    talgui::ChildProcess daemon;
    std::string address;
    SessionBus() {
        writeFile(t.path + "/bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:dir=" +
                      t.path +
                      "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                      "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        // --nofork keeps the daemon a child of this ChildProcess, and --print-address writes its
        // address as the first output line; if it cannot start, the address stays empty and
        // PortalTest skips.
        if (!daemon.start({"dbus-daemon", "--config-file=" + t.path + "/bus.conf", "--nofork", "--print-address"}))
            return;
        // Up to 2000 polls 5 ms apart, about 10 seconds, for the address line.
        for (int k = 0; k < 2000 && daemon.output().find('\n') == std::string::npos; ++k) {
            daemon.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::string out = daemon.output();
        if (out.find('\n') != std::string::npos) address = out.substr(0, out.find('\n'));
    }
};

// The portal's file chooser as a test plays it: owns the portal's name,
// answers OpenFile with a request object and, as told, a pick, a cancel or
// nothing (the player still choosing); or owns the name and never answers.
class FakePortal {
public:
    // Pick and Cancel reply with a request path and then send Response; Hold replies but never
    // sends Response; Silent never replies at all.
    enum class Answer { Pick, Cancel, Hold, Silent };

    FakePortal(const std::string& address, Answer answer, std::string uri = "")
        : answer_(answer), uri_(std::move(uri)) {
        DBusError e;
        dbus_error_init(&e);
        // A private connection is one this class may close itself, as the destructor does before
        // unref.
        bus_ = dbus_connection_open_private(address.c_str(), &e);
        // Registering gives the connection its unique name; DO_NOT_QUEUE makes the name request
        // fail at once when another owner holds it, and ready() reports the result.
        if (bus_ && dbus_bus_register(bus_, &e))
            owned_ = dbus_bus_request_name(bus_, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &e) ==
                     DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
        dbus_error_free(&e);
        if (owned_) thread_ = std::thread([this] { serve(); });
    }
    ~FakePortal() {
        // serve() wakes at least every 20 ms to check stop_, so the join returns within about one
        // round.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) {
            dbus_connection_close(bus_);
            dbus_connection_unref(bus_);
        }
    }
    bool ready() const { return owned_; }

    std::atomic<bool> closed{false};  // the request's Close arrived
    // What OpenFile was called with (read once calls > 0).
    std::atomic<int> calls{0};
    std::string parent, title, folder;

private:
    void serve() {
        while (!stop_) {
            // Waits up to 20 ms for traffic, then hands queued messages to the loop below.
            dbus_connection_read_write(bus_, 20);
            while (DBusMessage* m = dbus_connection_pop_message(bus_)) {
                // Any other message, such as the bus's own signals, is dropped.
                if (dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "OpenFile")) openFile(m);
                else if (dbus_message_is_method_call(m, "org.freedesktop.portal.Request", "Close")) closed = true;
                dbus_message_unref(m);
            }
        }
    }

    // Assumes the OpenFile shape: parent window string, title string, then an options dictionary,
    // read in that order without type checks.
    void openFile(DBusMessage* m) {
        DBusMessageIter args, dict;
        dbus_message_iter_init(m, &args);
        const char* text = nullptr;
        dbus_message_iter_get_basic(&args, &text);
        parent = text;
        dbus_message_iter_next(&args);
        dbus_message_iter_get_basic(&args, &text);
        title = text;
        dbus_message_iter_next(&args);
        std::string token;
        for (dbus_message_iter_recurse(&args, &dict); dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
             dbus_message_iter_next(&dict)) {
            DBusMessageIter entry, value;
            dbus_message_iter_recurse(&dict, &entry);
            const char* key = nullptr;
            dbus_message_iter_get_basic(&entry, &key);
            dbus_message_iter_next(&entry);
            dbus_message_iter_recurse(&entry, &value);
            if (std::string(key) == "handle_token") {
                dbus_message_iter_get_basic(&value, &text);
                token = text;
            } else if (std::string(key) == "current_folder") {
                DBusMessageIter bytes;
                dbus_message_iter_recurse(&value, &bytes);
                const char* data = nullptr;
                int n = 0;
                dbus_message_iter_get_fixed_array(&bytes, &data, &n);
                // The folder is a byte array that ends in a NUL, so that last byte is left out.
                folder.assign(data, n > 0 ? static_cast<size_t>(n - 1) : 0);
            }
        }
        // Counted before the Silent return, so a silent portal still records that it was asked.
        ++calls;
        if (answer_ == Answer::Silent) return;
        // The unique name loses its leading ':' and its dots become '_' (":1.42" gives "1_42"),
        // which, with the caller's token, forms the request path the caller expects.
        std::string sender = dbus_message_get_sender(m) + 1;
        for (char& c : sender) c = c == '.' ? '_' : c;
        const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        DBusMessage* reply = dbus_message_new_method_return(m);
        const char* h = handle.c_str();
        dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &h, DBUS_TYPE_INVALID);
        dbus_connection_send(bus_, reply, nullptr);
        dbus_message_unref(reply);
        // Response is sent only after the method return, so the caller already holds the request
        // path when the signal arrives.
        if (answer_ != Answer::Hold) respond(handle, dbus_message_get_sender(m));
    }

    void respond(const std::string& handle, const char* to) {
        DBusMessage* s = dbus_message_new_signal(handle.c_str(), "org.freedesktop.portal.Request", "Response");
        dbus_message_set_destination(s, to);
        DBusMessageIter args, dict, entry, variant, uris;
        dbus_message_iter_init_append(s, &args);
        // Response code 0 is a pick and 1 a cancel; only a pick carries the uris entry, a
        // one-string array in a variant.
        const dbus_uint32_t response = answer_ == Answer::Pick ? 0 : 1;
        dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &response);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
        if (answer_ == Answer::Pick) {
            const char* key = "uris";
            const char* uri = uri_.c_str();
            dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
            dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
            dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
            dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &uris);
            dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &uri);
            dbus_message_iter_close_container(&variant, &uris);
            dbus_message_iter_close_container(&entry, &variant);
            dbus_message_iter_close_container(&dict, &entry);
        }
        dbus_message_iter_close_container(&args, &dict);
        dbus_connection_send(bus_, s, nullptr);
        dbus_message_unref(s);
        // Flushing sends the signal now instead of at the serve loop's next round.
        dbus_connection_flush(bus_);
    }

    Answer answer_;
    std::string uri_;
    DBusConnection* bus_ = nullptr;
    bool owned_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class PortalTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        if (bus.address.empty()) GTEST_SKIP() << "no dbus-daemon to run a session bus";
        env.set("DBUS_SESSION_BUS_ADDRESS", bus.address);
        // A working zenity is in place so the tests can show it was never run while the portal
        // answered.
        fake("zenity", "echo /from/zenity.wav");
        // The portal should receive this window id as "x11:" followed by its hex digits.
        request.parent = 0x3c00005;
    }
    SessionBus bus;
};

TEST_F(PortalTest, ThePortalsChooserPicksOrIsCancelled) {
    struct Case {
        FakePortal::Answer answer;
        std::string picked;
    };
    for (const Case& c : {Case{FakePortal::Answer::Pick, "/irs/4x10 edge.wav"}, Case{FakePortal::Answer::Cancel, ""}}) {
        FakePortal portal(bus.address, c.answer, "file:///irs/4x10%20edge.wav");
        ASSERT_TRUE(portal.ready());
        ImpulseChooser fresh;
        fresh.open(request, "");
        EXPECT_EQ(fresh.way(), ImpulseChooser::Way::Portal);
        EXPECT_EQ(pollOut(fresh), c.picked);
        EXPECT_EQ(fresh.way(), ImpulseChooser::Way::Idle);  // a cancel is the player's: no other chooser follows
        // One open asks the portal exactly once.
        EXPECT_EQ(portal.calls, 1);
        EXPECT_EQ(portal.parent, "x11:3c00005");
        EXPECT_EQ(portal.title, "Impulse response");
        EXPECT_EQ(portal.folder, request.folder);
    }
    // In neither case did zenity run, so its arguments file stays empty.
    EXPECT_TRUE(argsOf("zenity").empty());
}

TEST_F(PortalTest, ClosingTheEditorClosesThePortalsRequest) {
    FakePortal portal(bus.address, FakePortal::Answer::Hold);
    ASSERT_TRUE(portal.ready());
    chooser.open(request, "");
    // Up to 500 rounds of 10 ms for OpenFile to reach the fake portal.
    for (int k = 0; k < 500 && chooser.poll().empty() && portal.calls == 0; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int k = 0; k < 20; ++k) {  // the request object arrives
        chooser.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(chooser.busy());
    // Closing must send Close to the held request, which the fake records in closed.
    chooser.close();
    for (int k = 0; k < 500 && !portal.closed; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(portal.closed);
    EXPECT_FALSE(chooser.busy());
}

// No portal on the bus, or one that never answers: the dialog program
// takes over, the latter after PortalPicker::kAnswerTime.
TEST_F(PortalTest, WithoutAWorkingPortalADialogProgramTakesOver) {
    // First no portal owns the name; then a silent one owns it and never replies.
    for (const bool silentPortal : {false, true}) {
        std::unique_ptr<FakePortal> portal;
        if (silentPortal) portal = std::make_unique<FakePortal>(bus.address, FakePortal::Answer::Silent);
        ImpulseChooser fresh;
        fresh.open(request, "");
        // The longer cap leaves room for the wait on a silent portal before zenity is started.
        EXPECT_EQ(pollOut(fresh, 30), "/from/zenity.wav") << "silent portal: " << silentPortal;
        if (portal) {
            EXPECT_EQ(portal->calls, 1);
        }
        // The portal is not asked again by the same editor.
        writeFile(t.path + "/zenity.args", "");
        fresh.open(request, "");
        // The second open goes straight to the dialog program, without waiting on the portal.
        EXPECT_EQ(fresh.way(), ImpulseChooser::Way::Dialog);
        EXPECT_EQ(pollOut(fresh), "/from/zenity.wav");
    }
}

}  // namespace
