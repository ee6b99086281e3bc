#include "scenes/retry.h"

namespace quillow {

void RetryScene::create(const engine::SceneParams&) {
    ctx.setFonts();
    const double w = ctx.engine.contentWidth(), h = ctx.engine.contentHeight();
    auto bg = engine::newRect(view.get(), w / 2, h / 2, w + 10, h + 10);
    bg->setFillColor(1, 1, 1);
    const int score = ctx.box.value("current_score", 0);
    auto text = engine::newText(view.get(), "Score " + std::to_string(score), w / 2, h / 2, ctx.customFont, 60);
    text->align = engine::Align::Center;
    text->setFillColor(66 / 255.0, 66 / 255.0, 66 / 255.0);
}

void RetryScene::onShow(engine::ScenePhase phase, const engine::SceneParams&) {
    if (phase != engine::ScenePhase::Did) return;
    view->children().front()->addTapListener([this](const engine::TapEvent&) {
        ctx.screenFade(ctx.currentGameMode());
        return true;
    });
}

}  // namespace quillow
