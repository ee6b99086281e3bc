/*
 * Runs readFileLimited against real entries in a temporary folder and checks the status, bytes and
 * error text it returns. One test walks a table of path kinds under a cap of 64 bytes; the other
 * takes away a file's permissions. Both share a fixture that gives each test an empty folder and
 * deletes it afterwards.
 */
#include "engine/core/file_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace engine {
namespace {

namespace fs = std::filesystem;

class FileReadTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folder;
        // remove_all below clears whatever an earlier run with the same id left.
        dir = fs::temp_directory_path() / ("quillow-read-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

// Whatever stands at the path, the answer comes at once, holds at most the cap and says what it was.
TEST_F(FileReadTest, OnlyARegularFileWithinItsCapIsRead) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        ReadStatus status;
        const char* said;  // in the error
    };
    const Case cases[] = {
        {"a file at the cap", [](const fs::path& p) { std::ofstream(p) << std::string(64, 'x'); }, ReadStatus::Ok, ""},
        {"an empty file", [](const fs::path& p) { std::ofstream{p}; }, ReadStatus::Ok, ""},
        {"a link to a file",
         [&](const fs::path& p) {
             std::ofstream(dir / "target") << "{}";
             fs::create_symlink(dir / "target", p);
         },
         ReadStatus::Ok, ""},
        {"nothing", [](const fs::path&) {}, ReadStatus::Missing, "does not exist"},
        {"a byte over the cap", [](const fs::path& p) { std::ofstream(p) << std::string(65, 'x'); },
         ReadStatus::TooLarge, "too large"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, ReadStatus::NotAFile, "a folder"},
        {"a FIFO with no writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
         ReadStatus::NotAFile, "a FIFO"},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, ReadStatus::NotAFile,
         "a device"},
        {"a link to nothing", [&](const fs::path& p) { fs::create_symlink(dir / "gone", p); }, ReadStatus::Unreadable,
         "a link to nothing"},
    };
    for (const auto& c : cases) {
        const fs::path p = dir / "box.json";
        // Cases share one path, so the folder, FIFO or link made by the previous one must go
        // first. remove_all deletes a symlink itself without following it, which is why the target
        // is removed separately.
        fs::remove_all(p);
        fs::remove_all(dir / "target");
        c.make(p);
        const FileRead r = readFileLimited(p.string(), 64);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.error;
        EXPECT_NE(r.error.find(c.said), std::string::npos) << c.what << ": " << r.error;
        if (c.status != ReadStatus::Ok) {
            EXPECT_NE(r.error.find(p.string()), std::string::npos) << c.what << ": the error names the file";
            EXPECT_TRUE(r.bytes.empty()) << c.what;
        }
        // Missing alone counts as absent: a folder, an oversized file or a dangling link is still
        // present.
        EXPECT_EQ(r.present(), c.status != ReadStatus::Missing) << c.what;
    }
    // The table compares no contents for successful reads, so this checks that all nine bytes come
    // back, newline included.
    std::ofstream(dir / "whole") << "{\"a\": 1}\n";
    EXPECT_EQ(readFileLimited((dir / "whole").string(), 64).bytes, "{\"a\": 1}\n");
}

TEST_F(FileReadTest, AFileThatCannotBeOpenedIsThereButUnreadable) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
    const fs::path p = dir / "scores.json";
    std::ofstream(p) << "{}";
    // With every permission bit cleared, opening fails for an ordinary user although the file
    // still exists.
    fs::permissions(p, fs::perms::none);
    const FileRead r = readFileLimited(p.string(), 64);
    EXPECT_EQ(r.status, ReadStatus::Unreadable);
    EXPECT_TRUE(r.present());
    EXPECT_NE(r.error.find("Permission denied"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace engine
