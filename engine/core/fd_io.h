#pragma once
#include <cstddef>
#include <string_view>

namespace engine {

// Writes every byte to the file descriptor, again after a signal interrupts the write (EINTR) and
// on from where a short write stopped. False when the descriptor takes no more (errno says why).
bool writeAll(int fd, std::string_view bytes);

}  // namespace engine
