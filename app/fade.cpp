/*
 * Runs a full-screen cover as a chain of callbacks: cover puts the rectangle up, changeCovered
 * runs the caller's change behind it, uncover fades it out and removes it. The settings travel in
 * one shared copy, the rectangle only as a weak pointer, so that a waiting callback does not keep
 * it alive.
 */
#include "app/fade.h"

#include <memory>

namespace quillow {

namespace {

void uncover(AppContext& ctx, const std::weak_ptr<engine::DisplayObject>& weak, double timeMs) {
    auto cover = weak.lock();
    if (!cover) return;
    auto out = engine::fadeTo(0, timeMs);
    out.onComplete = [&ctx, weak] {
        auto gone = weak.lock();
        if (!gone) return;
        gone->removeSelf();
        // Another cover may have taken the slot during this fade, so it is cleared only if it
        // still holds this one.
        if (ctx.transitionOverlay == gone) ctx.transitionOverlay.reset();
    };
    ctx.scope.tween(cover, out);
}

void changeCovered(AppContext& ctx, const std::shared_ptr<CoverFade>& fade,
                   const std::weak_ptr<engine::DisplayObject>& weak) {
    if (fade->change) fade->change();
    // Locked after the change, because the change itself may have removed the cover.
    if (fade->onChanged) {
        if (auto cover = weak.lock()) fade->onChanged(cover);
    }
    if (fade->holdMs > 0) {
        ctx.scope.after(fade->holdMs, [&ctx, weak, ms = fade->uncoverMs] { uncover(ctx, weak, ms); });
    } else {
        uncover(ctx, weak, fade->uncoverMs);
    }
}

void cover(AppContext& ctx, const std::shared_ptr<CoverFade>& fade) {
    const double w = ctx.engine.contentWidth(), h = ctx.engine.contentHeight();
    auto overlay = engine::newRect(ctx.engine.stage.overlay.get(), w / 2, h / 2, w, h);
    tint(*overlay, fade->colour);
    overlay->name = fade->name;
    ctx.transitionOverlay = overlay;
    const std::weak_ptr<engine::DisplayObject> weak = overlay;
    // Without a fade-in there is no tween to wait for: the change has run when this function
    // returns.
    if (fade->coverMs <= 0) {
        changeCovered(ctx, fade, weak);
        return;
    }
    overlay->alpha = 0;
    auto in = engine::fadeTo(1, fade->coverMs);
    in.onComplete = [&ctx, fade, weak] { changeCovered(ctx, fade, weak); };
    ctx.scope.tween(overlay, in);
}

}  // namespace

void coverChangeUncover(AppContext& ctx, CoverFade fade) {
    // Tested before the delay only: a cover that goes up during delayMs does not stop this one.
    if (fade.skipWhileCovered && ctx.transitionOverlay) return;
    auto shared = std::make_shared<CoverFade>(std::move(fade));
    if (shared->delayMs > 0) {
        ctx.scope.after(shared->delayMs, [&ctx, shared] { cover(ctx, shared); });
    } else {
        cover(ctx, shared);
    }
}

}  // namespace quillow
