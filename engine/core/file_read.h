#pragma once
#include <cstddef>
#include <string>

namespace engine {

// Every file the game reads comes through here: only a regular file (a symbolic link is followed
// and its target must be one), never more than a cap, and never a wait. A FIFO or a device is not
// opened at all, so neither can block the game or feed it without end.
enum class ReadStatus {
    Ok,
    Missing,     // nothing at the path (a first launch, for the game's own files)
    NotAFile,    // a directory, FIFO, socket or device (or a link to one)
    TooLarge,    // more than the cap
    Unreadable,  // it is there but cannot be read: permissions, an I/O error, a link to nothing
};

struct FileRead {
    ReadStatus status = ReadStatus::Missing;
    std::string bytes;  // the whole file when Ok
    std::string error;  // when not Ok: the path and why, in words, for a message or the log
    bool ok() const { return status == ReadStatus::Ok; }
    // Something is there that could not be read: the game must not write over it.
    bool present() const { return status != ReadStatus::Missing; }
};

FileRead readFileLimited(const std::string& path, size_t maxBytes);

// Caps for the game's own files. A profile or preferences file is a few kilobytes: a megabyte is
// far more than any the game writes, and what the game would not write it does not read back.
constexpr size_t kMaxSavedFileBytes = 1 << 20;  // profile box, desktop preferences, settings
constexpr size_t kMaxScriptBytes = 16 << 20;    // a headless run's script

}  // namespace engine
