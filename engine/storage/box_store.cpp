#include "engine/storage/box_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/core/fd_io.h"
#include "engine/core/json_text.h"
#include "engine/core/log.h"
#include "engine/storage/folder_sync.h"

namespace engine {

namespace fs = std::filesystem;

namespace {
std::string stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// Whether the file at `path` holds exactly `bytes` now.
bool fileHolds(const std::string& path, const std::string& bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || static_cast<std::streamoff>(in.tellg()) != static_cast<std::streamoff>(bytes.size())) return false;
    in.seekg(0);
    std::string held(bytes.size(), '\0');
    return in.read(held.data(), static_cast<std::streamsize>(held.size())) && held == bytes;
}
}  // namespace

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
    std::ifstream in(path(), std::ios::binary);
    if (!in) return nlohmann::json::object();  // never saved yet
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    std::string why;
    auto box = parseJson(text.str(), why);
    if (box && box->is_object()) return *std::move(box);
    if (box) why = "not a JSON object";

    // Damaged: keep it for inspection under a dated name and start from an empty box.
    damaged_ = true;
    std::string aside = dir_ + "/" + name_ + ".damaged-" + stamp() + ".json";
    for (int i = 2; fs::exists(aside); ++i)
        aside = dir_ + "/" + name_ + ".damaged-" + stamp() + "-" + std::to_string(i) + ".json";
    std::error_code ec;
    fs::rename(path(), aside, ec);
    movedAside_ = ec ? std::string() : aside;
    logWarn("the saved box " + path() + " was damaged (" + why + "); " +
            (ec ? "it could not be moved aside (" + ec.message() + ")" : "moved aside to " + aside) +
            "; starting from an empty box");
    return nlohmann::json::object();
}

bool BoxStore::save(const nlohmann::json& box) {
    if (inMemory_) {
        held_ = box;
        return true;
    }
    const std::string target = path();
    std::string why;
    std::error_code ec;
    fs::create_directories(dir_, ec);
    const std::string bytes = box.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);
    // A box saved again unchanged (start-up with nothing to fill in, a flag set to what it was) is
    // already on the disk: writing and flushing it again would only cost the flushes.
    if (fileHolds(target, bytes)) return true;
    if (!writeFileAtomically(target, bytes, why)) {
        if (!saveFailureLogged_) logWarn("could not save " + target + ": " + why + "; the last saved box is kept");
        saveFailureLogged_ = true;
        return false;
    }
    return true;
}

}  // namespace engine
