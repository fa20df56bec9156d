#include "history/history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/temp_workdir.h"

namespace act {
namespace {

std::vector<std::string> brokenCopies(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("history.db.broken-")) names.push_back(entry.path().string());
  }
  return names;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The history decides on the store's error code: only a file SQLite cannot
// read as a database is set aside for a new one; any other refusal (here a
// newer schema) leaves the file alone and the history unavailable.
TEST(HistoryTest, SetsAsideOnlyAFileThatIsNoDatabase) {
  struct Case {
    const char* name;
    bool noDatabase;  // else a database of a newer schema
    bool setAside;
  };
  for (const Case& c : {Case{"not a database", true, true}, Case{"newer schema", false, false}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.path() + "/history.db";
    const std::string garbage(4096, 'x');
    if (c.noDatabase) {
      std::ofstream(path, std::ios::binary) << garbage;
    } else {
      std::unique_ptr<SqliteDb> db;
      ASSERT_TRUE(SqliteDb::open(path, false, &db).ok());
      ASSERT_TRUE(db->exec("PRAGMA user_version = 99").ok());
    }
    ProductInfoStore info;
    History history(path, {}, info);

    const std::vector<std::string> aside = brokenCopies(dir.path());
    if (c.setAside) {
      ASSERT_NE(history.store(), nullptr) << history.unavailable().message();
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(readAll(aside.front()), garbage);
    } else {
      EXPECT_EQ(history.store(), nullptr);
      EXPECT_TRUE(aside.empty());
      EXPECT_TRUE(std::filesystem::exists(path));
    }
  }
}

}  // namespace
}  // namespace act
