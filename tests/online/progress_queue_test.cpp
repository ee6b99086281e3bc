// The queue of finished games waiting for the server: kept across runs in the order played, and
// bounded by dropping the oldest.
#include "online/progress_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string contentOf(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ProgressQueue, KeepsTheGamesInTheOrderPlayedAndDropsTheOldestWhenFull) {
    const auto folder = std::filesystem::temp_directory_path() / ("quillow-queue-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::string error;
    {
        quillow::ProgressQueue queue(folder.string(), 3);
        for (const char* game : {"game 1", "game 2"}) ASSERT_TRUE(queue.add(game, error)) << error;
    }
    // Another run of the game finds them, and goes on numbering after them (past 9 too: names sort).
    quillow::ProgressQueue queue(folder.string(), 3);
    std::ofstream(folder / "notes.txt") << "not a game";
    for (int i = 3; i <= 12; ++i) ASSERT_TRUE(queue.add("game " + std::to_string(i), error)) << error;
    auto games = queue.games();
    ASSERT_EQ(games.size(), 3u);
    EXPECT_EQ(contentOf(games[0]), "game 10");
    EXPECT_EQ(contentOf(games[2]), "game 12");

    queue.remove(games[0]);
    ASSERT_TRUE(queue.add("game 13", error));
    games = queue.games();
    ASSERT_EQ(games.size(), 3u);
    EXPECT_EQ(contentOf(games[0]), "game 11");
    EXPECT_EQ(contentOf(games[2]), "game 13");
    std::filesystem::remove_all(folder);
}

// A waiting game that cannot be read, or is larger than any recording, leaves the queue: kept, it
// would stand first in line at every visit and hold back the games behind it.
TEST(ProgressQueue, AGameThatCannotBeReadLeavesTheQueue) {
    const auto folder = std::filesystem::temp_directory_path() / ("quillow-queue-bad-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::string error;
    quillow::ProgressQueue queue(folder.string());
    for (const char* game : {"game 1", "game 2"}) ASSERT_TRUE(queue.add(game, error)) << error;
    auto games = queue.games();
    std::filesystem::resize_file(games[0], quillow::ProgressQueue::kMaxGameBytes + 1);

    std::string bytes = "untouched";
    EXPECT_FALSE(queue.read(games[0], bytes));
    EXPECT_EQ(bytes, "untouched");
    EXPECT_FALSE(std::filesystem::exists(games[0]));
    ASSERT_TRUE(queue.read(games[1], bytes));
    EXPECT_EQ(bytes, "game 2");
    EXPECT_EQ(queue.games(), std::vector<std::string>{games[1]});
    std::filesystem::remove_all(folder);
}

}  // namespace
