#include "engine/storage/box_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "engine/core/fd_io.h"
#include "engine/core/file_read.h"
#include "engine/core/json_text.h"
#include "engine/core/log.h"
#include "engine/storage/folder_sync.h"

namespace engine {

namespace fs = std::filesystem;

namespace {
// Local time to the second, so two calls within one second give the same text; load() adds a
// number when the name is taken.
std::string stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}
}  // namespace

std::string moveAside(const std::string& path, std::string& error) {
    const fs::path p(path);
    const std::string base = (p.parent_path() / p.stem()).string() + ".damaged-" + stamp();
    const std::string ext = p.extension().string();
    std::string aside = base + ext;
    for (int i = 2; exists(aside); ++i) aside = base + "-" + std::to_string(i) + ext;
    std::error_code ec;
    fs::rename(path, aside, ec);
    if (ec) return error = ec.message(), std::string();
    return aside;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error) {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return error = std::strerror(errno), false;
    // Written whole and flushed to the disk before it replaces the last good file.
    errno = 0;
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (!ok) error = std::strerror(errno ? errno : EIO);
    if (::close(fd) != 0 && ok) ok = false, error = std::strerror(errno);
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false, error = std::strerror(errno);
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    syncFolder(fs::path(path).parent_path().string());  // the rename made durable
    return true;
}

BoxStore::BoxStore(std::string dataDir, std::string name) : dir_(std::move(dataDir)), name_(std::move(name)) {}

std::string BoxStore::path() const { return dir_ + "/" + name_ + ".json"; }

nlohmann::json BoxStore::load() {
    damaged_ = false;
    if (inMemory_) return held_;
    const FileRead file = readFileLimited(path(), kMaxSavedFileBytes);
    if (file.status == ReadStatus::Missing) return nlohmann::json::object();  // never saved yet
    if (file.status == ReadStatus::Unreadable || file.status == ReadStatus::NotAFile) {
        // Maybe the player's progress, maybe not ours: in any case not ours to replace.
        if (unreadable_.empty())
            logWarn("the saved box " + file.error + "; it is left as it is and nothing is saved in this run");
        unreadable_ = file.error;
        return nlohmann::json::object();
    }
    std::string why = file.error;
    if (file.ok()) {
        std::string what;
        auto box = parseJson(file.bytes, what);
        if (box && box->is_object()) return *std::move(box);
        why = path() + " was damaged (" + (box ? "not a JSON object" : what) + ")";
    }

    // Damaged (or larger than the game ever writes): kept for inspection under a dated name, and
    // the game starts from an empty box.
    damaged_ = true;
    std::string error;
    movedAside_ = moveAside(path(), error);
    logWarn("the saved box " + why + "; " +
            (movedAside_.empty() ? "it could not be moved aside (" + error + ")" : "moved aside to " + movedAside_) +
            "; starting from an empty box");
    if (movedAside_.empty()) unreadable_ = path() + " could not be moved aside (" + error + ")";
    return nlohmann::json::object();
}

bool BoxStore::refuse(const std::string& why) {
    saveError_ = why;
    if (!saveFailureLogged_) logWarn("could not save the box (" + why + "); the last saved box is kept");
    saveFailureLogged_ = true;
    return false;
}

bool BoxStore::save(const nlohmann::json& box) {
    if (inMemory_) {
        held_ = box;
        return true;
    }
    const std::string target = path();
    if (!unreadable_.empty()) return refuse(target + " could not be read when loaded, so it is not written over");
    std::error_code ec;
    fs::create_directories(dir_, ec);
    const std::string bytes = box.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);
    // What the game writes it must be able to read back.
    if (bytes.size() > kMaxSavedFileBytes)
        return refuse("it is too large for " + target + ": " + std::to_string(bytes.size()) + " bytes, at most " +
                      std::to_string(kMaxSavedFileBytes));
    // A box saved again unchanged (start-up with nothing to fill in, a flag set to what it was) is
    // already on the disk: writing and flushing it again would only cost the flushes. A file there
    // that cannot be read is not replaced, whoever loaded it.
    const FileRead held = readFileLimited(target, kMaxSavedFileBytes);
    if (held.ok() && held.bytes == bytes) return true;
    if (held.status == ReadStatus::Unreadable || held.status == ReadStatus::NotAFile)
        return refuse(held.error + ", so it is not written over");
    std::string why;
    if (!writeFileAtomically(target, bytes, why)) return refuse(target + ": " + why);
    saveError_.clear();
    return true;
}

}  // namespace engine
