/*
 * Flushes the folder through a short-lived read-only descriptor; one that cannot open is skipped.
 */
#include "engine/storage/folder_sync.h"

#include <fcntl.h>
#include <unistd.h>

namespace engine {

void syncFolder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace engine
