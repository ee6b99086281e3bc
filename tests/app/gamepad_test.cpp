// A gamepad, plugged into a headless game through SDL's virtual joystick.
#include <SDL.h>

#include "scenes/game_single.h"
#include "tests/app/app_fixture.h"

namespace {

class GamepadTest : public AppTest {
protected:
    void TearDown() override {
        unplug();
        AppTest::TearDown();
    }

    // Plugs in a controller with the standard buttons and axes while the game runs.
    void plugIn() {
        ASSERT_TRUE(eng->gamepads.start());
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                    SDL_CONTROLLER_BUTTON_MAX, 0);
        ASSERT_GE(index, 0) << SDL_GetError();
        deviceIndex = index;
        pad = SDL_JoystickOpen(index);
        ASSERT_NE(pad, nullptr) << SDL_GetError();
        eng->runFor(50);
        ASSERT_EQ(eng->gamepads.connected(), 1u) << "hot-plugged";
    }
    void unplug() {
        if (!pad) return;
        SDL_JoystickClose(pad);
        SDL_JoystickDetachVirtual(deviceIndex);
        pad = nullptr;
        eng->runFor(50);
    }
    void axis(SDL_GameControllerAxis a, Sint16 value) {
        SDL_JoystickSetVirtualAxis(pad, a, value);
        eng->runFor(50);
    }
    void press(SDL_GameControllerButton b) {
        SDL_JoystickSetVirtualButton(pad, b, 1);
        eng->runFor(50);
        SDL_JoystickSetVirtualButton(pad, b, 0);
        eng->runFor(50);
    }
    quillow::GameState& game() {
        auto* scene = dynamic_cast<quillow::GameSingleScene*>(eng->composer.scene("game-single"));
        EXPECT_NE(scene, nullptr);
        return scene->state();
    }
    engine::ObjectRef named(const std::string& name) {
        for (const auto& b : eng->navigation.buttons())
            if (b->name == name) return b;
        return nullptr;
    }

    SDL_Joystick* pad = nullptr;
    int deviceIndex = -1;
};

// A starts the game; a stick or a trigger past half way holds its finger in, like a held key;
// unplugging the pad lets go of what it held.
TEST_F(GamepadTest, ATheSticksAndTheTriggersPlayTheGame) {
    startApp(nlohmann::json{{"tutorial_single_done", true}});
    eng->runFor(400);
    plugIn();
    press(SDL_CONTROLLER_BUTTON_A);
    eng->runFor(1200);
    auto& g = game();
    ASSERT_TRUE(g.overlay.gameStarted) << "A taps the start overlay";
    const double leftRest = g.field.fingerL->x(), rightRest = g.field.fingerR->x();

    struct Hold {
        SDL_GameControllerAxis axis;
        Sint16 value;
        bool left;  // the finger it holds
    };
    const Hold holds[] = {
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, true},   {SDL_CONTROLLER_AXIS_LEFTX, -30000, true},
        {SDL_CONTROLLER_AXIS_LEFTY, 25000, true},  // any direction
        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000, false}, {SDL_CONTROLLER_AXIS_RIGHTX, 32767, false},
    };
    for (const auto& h : holds) {
        axis(h.axis, h.value);
        eng->runFor(300);
        EXPECT_EQ(g.field.fingerL->x() != leftRest, h.left) << "axis " << h.axis;
        EXPECT_EQ(g.field.fingerR->x() != rightRest, !h.left) << "axis " << h.axis;
        axis(h.axis,
             h.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || h.axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT ? -32768 : 0);
        eng->runFor(600);
        EXPECT_EQ(g.field.fingerL->x(), leftRest) << "released, axis " << h.axis;
        EXPECT_EQ(g.field.fingerR->x(), rightRest) << "released, axis " << h.axis;
    }

    axis(SDL_CONTROLLER_AXIS_LEFTX, 12000);  // a nudge below half way holds nothing
    eng->runFor(300);
    EXPECT_EQ(g.field.fingerL->x(), leftRest);

    axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    eng->runFor(300);
    EXPECT_NE(g.field.fingerR->x(), rightRest);
    unplug();
    eng->runFor(600);
    EXPECT_EQ(eng->gamepads.connected(), 0u);
    EXPECT_EQ(g.field.fingerR->x(), rightRest) << "the unplugged pad let go";
}

// On the results screen A plays again; the d-pad moves a frame between the buttons and A
// presses the one framed; B is the back key.
TEST_F(GamepadTest, TheDpadReachesTheResultsScreensButtons) {
    makeEngine("Android", 1920, 1080);
    startApp(nlohmann::json{{"tutorial_single_done", true}, {"objective_shown", true}});  // no challenge waits
    eng->runFor(4000);  // the splash has faded to the game
    plugIn();
    eng->composer.gotoScene("retry");
    eng->runFor(1200);  // play again listens after a moment
    ASSERT_NE(named("retry"), nullptr) << "the retry button is a gamepad button";
    EXPECT_EQ(eng->navigation.chosen(), nullptr) << "no frame until the d-pad is used";

    press(SDL_CONTROLLER_BUTTON_DPAD_UP);
    EXPECT_EQ(eng->navigation.chosen(), named("retry")) << "the first press frames the default button";
    press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    const auto right = eng->navigation.chosen();
    ASSERT_NE(right, nullptr);
    EXPECT_NE(right, named("retry"));
    EXPECT_GT(right->contentBounds().xMin, named("retry")->contentBounds().xMax) << right->name;
    press(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    EXPECT_EQ(eng->navigation.chosen(), named("retry")) << "and back";

    // B: the back key, which on Android leaves the results screen for the game.
    press(SDL_CONTROLLER_BUTTON_B);
    eng->runFor(1500);
    EXPECT_EQ(eng->composer.currentSceneName(), "game-single");

    eng->composer.gotoScene("retry");
    eng->runFor(1200);
    press(SDL_CONTROLLER_BUTTON_A);  // nothing framed on this new screen: A plays again
    eng->runFor(1500);
    EXPECT_EQ(eng->composer.currentSceneName(), "game-single");
}

}  // namespace
