/*
 * Reports every sound file as already here, whatever its name.
 */
#include "engine/audio/arriving.h"

namespace engine {

bool soundFileArriving(const std::string&) { return false; }

}  // namespace engine
