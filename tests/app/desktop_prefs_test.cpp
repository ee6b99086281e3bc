/*
 * Checks that `desktop.json` survives a round trip and that bad content does no harm. A test
 * writes the file, loads it into the preferences, reads or changes the window's place through
 * `windowPlace` and `setWindowPlace`, then saves and loads again. Three kinds of trouble are kept
 * apart: a wrong value costs only that value, a damaged file is moved aside, and an unreadable one
 * is left alone and blocks saving.
 */
#include "app/desktop_prefs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class DesktopPrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("quillow-prefs-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Replaces the whole file; the temporary stream closes at the end of the statement, so a load
    // right after it sees the full text.
    void write(const std::string& text) { std::ofstream(dir / "desktop.json") << text; }
    fs::path dir;
};

TEST_F(DesktopPrefsTest, TheWindowIsRememberedAndUnknownKeysSurvive) {
    write(R"({"windowX": -1200, "windowY": 40, "windowWidth": 900, "windowHeight": 600, "fullscreen": true,
              "fromANewerBuild": [1, 2]})");
    quillow::DesktopPrefs prefs = quillow::loadDesktopPrefs(dir.string());
    const auto place = prefs.windowPlace();
    EXPECT_TRUE(place.placed);
    EXPECT_EQ(place.x, -1200);  // a screen left of the main one
    EXPECT_EQ(place.y, 40);
    EXPECT_EQ(place.width, 900);
    EXPECT_EQ(place.height, 600);
    EXPECT_TRUE(place.fullscreen);

    EXPECT_FALSE(prefs.colourMarks) << "unset: the settings decide";
    // Unset and false are different states: if saving dropped a false, the comparison after the
    // reload would meet an unset value and fail.
    prefs.colourMarks = false;

    engine::WindowPlace moved = place;
    moved.x = 10;
    moved.fullscreen = false;
    prefs.setWindowPlace(moved);
    ASSERT_TRUE(quillow::saveDesktopPrefs(dir.string(), prefs));
    const auto again = quillow::loadDesktopPrefs(dir.string());
    EXPECT_EQ(again.windowX, 10);
    EXPECT_FALSE(again.fullscreen);
    EXPECT_EQ(again.colourMarks, false) << "switched off is kept too";
    // Keys this build does not know travel through `otherKeys`, so an older build does not wipe a
    // newer one's settings.
    EXPECT_EQ(again.otherKeys["fromANewerBuild"], nlohmann::json::array({1, 2}));
    EXPECT_FALSE(fs::exists(dir / "scores.json")) << "the profile box is not touched";
}

TEST_F(DesktopPrefsTest, BadValuesKeepTheirDefaultsAndADamagedFileIsSetAside) {
    // No file: a centred window of the size chosen for the screen.
    auto fresh = quillow::loadDesktopPrefs(dir.string());
    EXPECT_FALSE(fresh.windowPlace().placed);
    EXPECT_EQ(fresh.windowWidth, 0);

    write(R"({"windowX": "left", "windowY": 30, "windowWidth": 1e12, "windowHeight": 500, "fullscreen": 1})");
    quillow::DesktopPrefs prefs;
    // `fromJson` is called directly because it returns the keys it refused: a string for a number,
    // a width of 1e12, and a number for a flag.
    const auto wrong = quillow::fromJson(nlohmann::json::parse(std::ifstream(dir / "desktop.json")), prefs);
    EXPECT_EQ(wrong, (std::vector<std::string>{"windowX", "windowWidth", "fullscreen"}));
    EXPECT_FALSE(prefs.windowPlace().placed) << "a place needs both x and y";
    // The good height is still taken although its neighbours were refused.
    EXPECT_EQ(prefs.windowHeight, 500);
    EXPECT_EQ(prefs.windowWidth, 0);
    EXPECT_FALSE(prefs.fullscreen);

    // Cut short; and an unknown key nested so deep that keeping it for the next save would
    // overflow the stack.
    int damagedFiles = 0;
    for (const std::string& text :
         {std::string("{ \"windowX\": 3,"),
          "{\"windowX\": 3, \"later\": " + std::string(100000, '[') + std::string(100000, ']') + "}"}) {
        write(text);
        const auto damaged = quillow::loadDesktopPrefs(dir.string());
        EXPECT_FALSE(damaged.windowPlace().placed);
        EXPECT_TRUE(quillow::saveDesktopPrefs(dir.string(), damaged));
        int asideFiles = 0;
        // Counts the files not named `desktop.json`: one after the first text, two after the
        // second. The second damaged file must therefore not replace the first one set aside.
        for (const auto& e : fs::directory_iterator(dir)) asideFiles += e.path().filename() != "desktop.json";
        EXPECT_EQ(asideFiles, ++damagedFiles) << "the damaged file is kept under another name";
    }

    // There but not readable: the defaults, and the file is not written over.
    fs::remove(dir / "desktop.json");
    // A reader that did not look at the file's type first would read zeros without end.
    fs::create_symlink("/dev/zero", dir / "desktop.json");
    auto unreadable = quillow::loadDesktopPrefs(dir.string());
    EXPECT_NE(unreadable.unreadable.find("is a device"), std::string::npos) << unreadable.unreadable;
    EXPECT_FALSE(unreadable.windowPlace().placed);
    // Gives the save something new to write, so its refusal comes from `unreadable` and not from a
    // lack of changes.
    unreadable.windowWidth = 900;
    EXPECT_FALSE(quillow::saveDesktopPrefs(dir.string(), unreadable));
    // The link itself must still be there: a save that renamed a new file into place would have
    // replaced it.
    EXPECT_EQ(fs::read_symlink(dir / "desktop.json"), "/dev/zero");
}

}  // namespace
