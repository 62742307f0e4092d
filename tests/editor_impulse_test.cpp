// Impulse responses picked in the editor as a player picks them, with the
// pointer: a dialog program's pick (a fake zenity first on PATH), the
// folder list's steps past a refused file, and the editor closing while a
// dialog is open. Each load reaches the instance, chooses the cabinet
// "Impulse response (file)" as one gesture, and shows on screen.
#include <signal.h>

#include <cerrno>
#include <cmath>

#include "audio_files.h"
#include "editor_fixture.h"
#include "gui.h"
#include "temp_env.h"

using namespace edtest;

namespace {

constexpr uint32_t kWidth = 1200;  // one lower-area unit is one pixel
constexpr double kRate = 48000;
constexpr xtest::Rgb kProblem{255, 150, 130};

// A short decaying response of 0.1 s.
bool writeResponse(const std::string& path) {
    std::vector<float> h(static_cast<size_t>(kRate / 10));
    for (size_t k = 0; k < h.size(); ++k) h[k] = static_cast<float>(0.5 * std::exp(-double(k) / 1000) * std::cos(0.3 * double(k)));
    return testaudio::write(path, {h}, static_cast<int>(kRate), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
}

Lines cabinetGesture() {
    return {"begin " + std::to_string(kCabinet), "value " + std::to_string(kCabinet) + " 5",
            "end " + std::to_string(kCabinet)};
}

// The player's environment: fake dialog programs only, no session bus, and
// an impulses folder of the test's own. The editor opens after it is set.
class ImpulseEditorTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        bin = testenv::bareDesktop(env, t);
        folder = t.make("data/talvor-iii/impulses");
    }
    void clickOn(const talgui::Box& b) {
        moveTo(e, e.layout.centre(b));
        pointer->click(1);
        e.tick();
        park();  // the help line would hide the notes' effect on the status line
    }
    // Ticks like the host's timer until `done`; a liveness cap only.
    template <typename Done>
    bool tickUntil(Done done) {
        for (int k = 0; k < 1000 && !done(); ++k) e.tick();
        return done();
    }
    // What the instance says through the editor's own connection to it.
    const talgui::Gui& gui() const { return *e.record()->editor.gui; }
    std::string description() const { return gui().impulseDescription(); }
    std::string path() const { return gui().impulsePath(); }
    std::string problem() const { return gui().impulseProblem(); }
    // Pixels of the cabinet's curve in the plot.
    int curvePixels() const {
        const Point a = e.layout.plot(kPlotLeft, kPlotTopY), b = e.layout.plot(kPlotRight, kPlotBottomY);
        return e.look().count(int(a.x), int(a.y), int(b.x), int(b.y), kCurveCabinet, 30);
    }
    // Pixels of the problem colour in the section's note rows.
    int problemPixels() const {
        const Point a = e.layout.lower(talgui::IR_TEXT.x, 416), b = e.layout.lower(1190, 450);
        return e.look().count(int(a.x), int(a.y), int(b.x), int(b.y), kProblem, 30);
    }

    testenv::TempDir t;
    testenv::Environment env;
    std::string bin, folder;
    Editor e;
};

TEST_F(ImpulseEditorTest, OpenPicksWithTheDesktopsDialogAndShowsTheResponse) {
    const std::string file = t.make("my irs") + "/My cab.wav";
    ASSERT_TRUE(writeResponse(file));
    testenv::fakeProgram(bin, "zenity", t.path + "/zenity.args", "printf '%s\\n' '" + file + "'");
    e.open(*display, kWidth);
    e.tick();
    e.flush();

    clickOn(talgui::IR_OPEN);
    ASSERT_TRUE(tickUntil([&] { return !description().empty(); })) << "the picked file loads";
    EXPECT_EQ(description(), "My cab.wav, 0.10 s, 48 kHz, mono");
    EXPECT_EQ(path(), file);
    EXPECT_EQ(e.value(kCabinet), 5);
    EXPECT_EQ(e.flush(), cabinetGesture());
    // The dialog started where the player keeps responses.
    EXPECT_EQ(testenv::linesOf(testenv::readFile(t.path + "/zenity.args")).back(), "--filename=" + folder + "/");

    tickUntil([&] { return curvePixels() > 300; });
    const xtest::Image img = e.look();
    const talgui::Box& n = talgui::IR_TEXT;
    EXPECT_NEAR(inkWidth(img, e.layout.lower(n.x, n.y), e.layout.lower(n.x + n.w, n.y + 20)),
                captionWidth("My cab.wav", e.layout.u(), 13, true), 4)
        << "the response's name";
    EXPECT_GT(curvePixels(), 300) << "its curve in the plot";
}

TEST_F(ImpulseEditorTest, WithoutAChooserTheButtonsStepPastARefusedFile) {
    ASSERT_TRUE(writeResponse(folder + "/a.wav"));
    testenv::writeFile(folder + "/b.wav", "not audio at all");
    ASSERT_TRUE(writeResponse(folder + "/c.wav"));
    e.open(*display, kWidth);
    e.tick();
    e.flush();

    clickOn(talgui::IR_NEXT);
    ASSERT_TRUE(tickUntil([&] { return !description().empty(); }));
    EXPECT_EQ(path(), folder + "/a.wav");
    EXPECT_EQ(e.flush(), cabinetGesture());
    EXPECT_EQ(problemPixels(), 0);

    clickOn(talgui::IR_NEXT);
    e.tick();
    EXPECT_NE(problem(), "") << "b.wav is refused";
    EXPECT_EQ(path(), folder + "/a.wav") << "a.wav plays on";
    EXPECT_GT(problemPixels(), 20) << "the refusal is shown";
    EXPECT_EQ(e.flush(), Lines{});

    clickOn(talgui::IR_NEXT);
    EXPECT_EQ(path(), folder + "/c.wav");
    clickOn(talgui::IR_OPEN);  // no dialog program, no portal: the next in the folder
    e.tick();
    EXPECT_EQ(path(), folder + "/a.wav");
    clickOn(talgui::IR_PREV);
    EXPECT_EQ(path(), folder + "/c.wav");
}

// The host closes the editor while a dialog is open: the dialog goes with
// it, and the host's timer never waited for it.
TEST_F(ImpulseEditorTest, ClosingTheEditorEndsAnOpenDialog) {
    testenv::fakeProgram(bin, "zenity", t.path + "/zenity.args", "echo $$ > '" + t.path + "/pid'; exec /bin/sleep 30");
    e.open(*display, kWidth);
    clickOn(talgui::IR_OPEN);
    pid_t pid = 0;
    tickUntil([&] { return (pid = static_cast<pid_t>(std::atol(testenv::readFile(t.path + "/pid").c_str()))) > 0; });
    ASSERT_GT(pid, 0);
    e.tick(5);
    EXPECT_EQ(kill(pid, 0), 0) << "the dialog stays open across ticks";
    e.gui.destroy();
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "killed and reaped";
}

// A second click on OPEN FILE closes the open dialog (one lost behind the
// host's window, say); the next opens a new one.
TEST_F(ImpulseEditorTest, OpenAgainClosesTheOpenDialog) {
    const std::string pids = t.path + "/pids";
    testenv::fakeProgram(bin, "zenity", t.path + "/zenity.args", "echo $$ >> '" + pids + "'; exec /bin/sleep 30");
    e.open(*display, kWidth);
    auto opened = [&] { return testenv::linesOf(testenv::readFile(pids)); };
    clickOn(talgui::IR_OPEN);
    ASSERT_TRUE(tickUntil([&] { return opened().size() == 1; }));
    const pid_t first = static_cast<pid_t>(std::atol(opened()[0].c_str()));
    clickOn(talgui::IR_OPEN);
    EXPECT_TRUE(kill(first, 0) != 0 && errno == ESRCH) << "closed";
    EXPECT_FALSE(gui().chooser.busy());
    clickOn(talgui::IR_OPEN);
    EXPECT_TRUE(tickUntil([&] { return opened().size() == 2; })) << "a new one";
    EXPECT_TRUE(gui().chooser.busy());
}

}  // namespace
