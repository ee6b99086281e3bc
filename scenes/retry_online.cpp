#include "scenes/retry.h"

namespace quillow {

// The online step of the results screen. Until the player's account exists nothing is shown here
// but the turning spinner and the label's text ("Your city top" before any place is known).
void RetryScene::onlineStep() {}

}  // namespace quillow
