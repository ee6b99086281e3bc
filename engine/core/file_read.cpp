#include "engine/core/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace engine {

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

FileRead fail(ReadStatus status, const std::string& path, const std::string& why) {
    FileRead r;
    r.status = status;
    r.error = path + " " + why;
    return r;
}

}  // namespace

FileRead readFileLimited(const std::string& path, size_t maxBytes) {
    if (path.empty()) return fail(ReadStatus::Missing, "(no file name)", "does not exist");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        struct stat link {};
        if (err == ENOENT && ::lstat(path.c_str(), &link) == 0)
            return fail(ReadStatus::Unreadable, path, "is a link to nothing");
        // ENOTDIR: a file stands where a folder on the way should be, so nothing can be at the path.
        if (err == ENOENT || err == ENOTDIR) return fail(ReadStatus::Missing, path, "does not exist");
        return fail(ReadStatus::Unreadable, path, std::string("cannot be read (") + std::strerror(err) + ")");
    }
    // Looked at before opening: opening a FIFO waits for a writer, and a device may never end.
    if (!S_ISREG(st.st_mode)) return fail(ReadStatus::NotAFile, path, std::string("is ") + kindOf(st.st_mode));
    if (static_cast<unsigned long long>(st.st_size) > maxBytes)
        return fail(
            ReadStatus::TooLarge, path,
            "is too large (" + std::to_string(st.st_size) + " bytes; at most " + std::to_string(maxBytes) + ")");
    // O_NONBLOCK: should the path have become a FIFO since, opening it does not wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(ReadStatus::Unreadable, path, std::string("cannot be read (") + std::strerror(errno) + ")");
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return fail(ReadStatus::NotAFile, path, "is not a regular file");
    }
    FileRead r;
    r.bytes.resize(static_cast<size_t>(opened.st_size) < maxBytes ? static_cast<size_t>(opened.st_size) + 1
                                                                  : maxBytes + 1);
    size_t got = 0;
    // One byte past the cap: a file that grew since it was looked at is still refused.
    while (got <= maxBytes) {
        if (got == r.bytes.size()) r.bytes.resize(std::min(r.bytes.size() * 2 + 1, maxBytes + 1));
        const ssize_t n = ::read(fd, r.bytes.data() + got, r.bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return fail(ReadStatus::Unreadable, path, std::string("cannot be read (") + std::strerror(err) + ")");
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got > maxBytes)
        return fail(ReadStatus::TooLarge, path, "is too large (more than " + std::to_string(maxBytes) + " bytes)");
    r.bytes.resize(got);
    r.status = ReadStatus::Ok;
    return r;
}

}  // namespace engine
