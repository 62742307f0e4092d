// The front-panel picture: the compiled bytes decode as the editor decodes
// them, the printed knobs and LED sockets sit where the editor draws over
// them, and the committed picture and icons are what the generator draws today.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "editor/tables.h"
#include "talpanel.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Picture {
    int width = 0, height = 0, components = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> pixels{nullptr, stbi_image_free};

    struct Rgb {
        int r, g, b;
        int luma() const { return (r * 299 + g * 587 + b * 114) / 1000; }
        int spread() const { return std::max({r, g, b}) - std::min({r, g, b}); }
    };
    Rgb at(double x, double y) const {
        const unsigned char* p = pixels.get() + (std::lround(y) * width + std::lround(x)) * 3;
        return {p[0], p[1], p[2]};
    }
    // The point at `radius` from (x, y), `degrees` clockwise from straight up.
    Rgb around(double x, double y, double radius, double degrees) const {
        const double a = degrees * kPi / 180;
        return at(x + radius * std::sin(a), y - radius * std::cos(a));
    }
};

Picture decode(const unsigned char* bytes, size_t size) {
    Picture p;
    p.pixels.reset(stbi_load_from_memory(bytes, static_cast<int>(size), &p.width, &p.height,
                                         &p.components, 3));
    return p;
}

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything before the first scan: markers, quantisation and Huffman tables, frame size.
std::vector<unsigned char> jpegHeader(const std::vector<unsigned char>& file) {
    for (size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xDA) return {file.begin(), file.begin() + i};
    return {};
}

// The powder-coated panel: a dark, nearly neutral grey.
bool isPanel(Picture::Rgb c) { return c.spread() < 12 && c.luma() >= 36 && c.luma() <= 64; }

int colourDistance(Picture::Rgb a, Picture::Rgb b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

class CompiledPanel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { panel = new Picture(decode(TALPANEL_JPG, TALPANEL_JPG_SIZE)); }
    static void TearDownTestSuite() { delete panel; }
    static Picture* panel;
};
Picture* CompiledPanel::panel = nullptr;

TEST_F(CompiledPanel, DecodesAsTheEditorDecodesIt) {
    ASSERT_NE(panel->pixels, nullptr) << stbi_failure_reason();
    EXPECT_EQ(panel->width, 2000);
    EXPECT_EQ(panel->height, 240);
    EXPECT_EQ(panel->components, 3);
}

// The build step copies every byte of the committed picture.
TEST_F(CompiledPanel, IsTheCommittedPicture) {
    const std::vector<unsigned char> committed = readFile(TALPANEL_COMMITTED);
    ASSERT_EQ(TALPANEL_JPG_SIZE, committed.size());
    EXPECT_TRUE(std::equal(committed.begin(), committed.end(), TALPANEL_JPG));
}

// How many of 36 points evenly around (x, y) at `radius` pass `test`.
template <class Test>
int countAround(const Picture& p, double x, double y, double radius, Test test) {
    int n = 0;
    for (int a = 0; a < 360; a += 10) n += test(p.around(x, y, radius, a)) ? 1 : 0;
    return n;
}

// Every knob of the table is printed there, at its radius: skirt just inside
// the radius all round, panel just outside it (but for a few scale labels),
// a coloured cap in the middle. A knob a few units off fails both rings.
TEST_F(CompiledPanel, KnobsSitOnTheirTableSpots) {
    ASSERT_NE(panel->pixels, nullptr);
    for (int i = 0; i < talgui::kPanelKnobs; ++i) {
        const talgui::KnobSpot& k = talgui::TALKNOB[i];
        EXPECT_EQ(countAround(*panel, k.x, k.y, k.radius - 1.5, isPanel), 0) << talgui::KNAME[i];
        EXPECT_GE(countAround(*panel, k.x, k.y, k.radius + 4, isPanel), 33) << talgui::KNAME[i];
        const Picture::Rgb outside = panel->around(k.x, k.y, k.radius + 4, 180);
        EXPECT_GT(colourDistance(panel->at(k.x, k.y), outside), 90) << talgui::KNAME[i];
        EXPECT_EQ(countAround(*panel, k.x, k.y, 0.5 * k.radius, isPanel), 0) << talgui::KNAME[i];
    }
}

// A chrome bezel around a red lens, centred on each LED spot, panel around it.
TEST_F(CompiledPanel, LedSocketsSitOnTheirTableSpots) {
    ASSERT_NE(panel->pixels, nullptr);
    for (const talgui::LedSpot& led : talgui::TALLED) {
        const Picture::Rgb lens = panel->at(led.x, led.y);
        EXPECT_GT(lens.r - lens.g, 20) << led.x;
        auto bright = [](Picture::Rgb c) { return c.luma() > 75; };
        EXPECT_EQ(countAround(*panel, led.x, led.y, 8.5, bright), 36) << led.x;
        EXPECT_EQ(countAround(*panel, led.x, led.y, 15, isPanel), 36) << led.x;
    }
}

#ifdef PANEL_ART_TOOL
// A change to the tables or the drawing that was not followed by a new
// resources/talpanel.jpg fails here.
TEST(PanelArt, CommittedPictureIsTheGeneratorsOutput) {
    const std::string fresh = std::string(PANEL_TEST_DIR) + "/talpanel_regenerated.jpg";
    std::remove(fresh.c_str());
    ASSERT_EQ(std::system(("'" PANEL_ART_TOOL "' '" + fresh + "'").c_str()), 0);
    const std::vector<unsigned char> committed = readFile(TALPANEL_COMMITTED);
    const std::vector<unsigned char> regenerated = readFile(fresh);
    ASSERT_FALSE(jpegHeader(committed).empty());
    EXPECT_EQ(jpegHeader(regenerated), jpegHeader(committed));

    const Picture a = decode(committed.data(), committed.size());
    const Picture b = decode(regenerated.data(), regenerated.size());
    ASSERT_NE(a.pixels, nullptr);
    ASSERT_NE(b.pixels, nullptr);
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    // Font rendering may differ by a shade between library versions; a moved or
    // recoloured knob changes thousands of pixels by far more.
    const size_t n = static_cast<size_t>(a.width) * a.height * 3;
    double total = 0;
    size_t far = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = std::abs(a.pixels.get()[i] - b.pixels.get()[i]);
        total += d;
        far += d > 40;
    }
    EXPECT_LT(total / static_cast<double>(n), 1.0);
    EXPECT_LT(far, n / 2000);
}

TEST(PanelArt, WritesTheInspectionPngAtItsScale) {
    const std::string dir = PANEL_TEST_DIR;
    const std::string png = dir + "/panel_half.png";
    std::remove(png.c_str());
    const std::string cmd =
        "'" PANEL_ART_TOOL "' '" + dir + "/panel_half.jpg' --png '" + png + "' --scale 0.5";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    int w = 0, h = 0, n = 0;
    ASSERT_TRUE(stbi_info(png.c_str(), &w, &h, &n));
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 120);
}

// The committed icons are what the generator draws today, at every size the
// desktops' hicolor theme gets, transparent at the corners and opaque on the knob.
TEST(PanelArt, CommittedIconsAreTheGeneratorsOutput) {
    const std::string dir = std::string(PANEL_TEST_DIR) + "/icons";
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    ASSERT_EQ(std::system(("'" PANEL_ART_TOOL "' --icons '" + dir + "'").c_str()), 0);
    for (const int size : {32, 48, 64, 128, 256}) {
        const std::string name = "/" + std::to_string(size) + "x" + std::to_string(size) + ".png";
        int w = 0, h = 0, n = 0;
        std::unique_ptr<unsigned char, void (*)(void*)> committed(
            stbi_load((TALVOR_ICON_DIR + name).c_str(), &w, &h, &n, 4), stbi_image_free);
        ASSERT_NE(committed, nullptr) << name << " is not committed";
        ASSERT_EQ(w, size);
        ASSERT_EQ(h, size);
        std::unique_ptr<unsigned char, void (*)(void*)> fresh(stbi_load((dir + name).c_str(), &w, &h, &n, 4),
                                                              stbi_image_free);
        ASSERT_NE(fresh, nullptr) << name;
        ASSERT_EQ(w, size);
        const size_t bytes = static_cast<size_t>(size) * size * 4;
        double total = 0;
        for (size_t i = 0; i < bytes; ++i) total += std::abs(committed.get()[i] - fresh.get()[i]);
        EXPECT_LT(total / static_cast<double>(bytes), 1.0) << name << ": regenerate with panel-art --icons desktop/icons";
        const unsigned char* corner = committed.get() + 3;
        const unsigned char* middle = committed.get() + (static_cast<size_t>(size / 2) * size + size / 2) * 4 + 3;
        EXPECT_EQ(*corner, 0) << name;
        EXPECT_EQ(*middle, 255) << name;
    }
}

// Usage errors and unwritable outputs end with a failure status.
TEST(PanelArt, RejectsBadArgumentsAndUnwritablePaths) {
    const std::string tool = "'" PANEL_ART_TOOL "'";
    for (const char* args : {"", " a.jpg b.jpg", " a.jpg --scale 0", " a.jpg --scale x",
                             " a.jpg --png", " a.jpg --bogus", " /nonexistent-dir/p.jpg", " --icons",
                             " --icons /nonexistent-dir"})
        EXPECT_NE(std::system((tool + args + " 2>/dev/null").c_str()), 0) << args;
}
#endif

}  // namespace
