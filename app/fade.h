#pragma once
#include "app/context.h"

namespace quillow {

// Runs a scene-change fade (see `CoverFade`). The cover is kept in `transitionOverlay`
// meanwhile. Everything runs on the app's scope: the scene that asked for it may be gone before
// it ends.
void coverChangeUncover(AppContext& ctx, CoverFade fade);

}  // namespace quillow
