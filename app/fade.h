#pragma once
#include <functional>
#include <string>

#include "app/context.h"
#include "game/colour.h"

namespace quillow {

// The full-screen fade around a scene change: a cover above all scenes fades in (or is there at
// once), the change runs, and the cover fades out and is removed. The cover is kept in
// `transitionOverlay` meanwhile. Everything runs on the app's scope: the scene that asked for it
// may be gone before it ends.
struct CoverFade {
    Rgb colour;
    std::string name;               // of the cover
    double delayMs = 0;             // before the cover appears
    double coverMs = 0;             // fade in; 0 = the cover is there at once and the change runs now
    double holdMs = 0;              // after the change, before the cover fades out
    double uncoverMs = 0;           // fade out
    bool skipWhileCovered = false;  // do nothing while another cover is up
    std::function<void()> change;   // runs once the screen is covered
    std::function<void(const engine::ObjectRef&)> onChanged;  // right after the change (the cover's own tweens)
};
void coverChangeUncover(AppContext& ctx, CoverFade fade);

}  // namespace quillow
