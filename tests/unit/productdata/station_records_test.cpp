/*
 * Checks reading station records from JSON files and writing them back as JSON. Each test writes a
 * text to a temporary file, has a StationStore read it into one station, and then looks at the
 * store's fields or at the JSON it writes. A read merges into what the station already holds, so
 * several reads on one store build on each other, and tests that need a clean start make a new
 * store.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "json/writer.h"
#include "productdata/station_records.h"
#include "testing/temp_workdir.h"

namespace act {
namespace {

namespace fs = std::filesystem;

std::string jsonOf(StationStore& store, Station s) {
  json::Writer w(json::Writer::Layout::Indented);
  store.writeJson(s, w);
  return w.text();
}

class RecordsTest : public ::testing::Test {
 protected:
  // Goes through a real file, because readFile takes a path. The stream is a temporary that closes
  // at the end of its statement, so the text is on disk before the read starts. Each call
  // overwrites the same file.
  Status read(StationStore& store, Station s, const std::string& text) {
    std::ofstream(file_) << text;
    return store.readFile(s, file_.string());
  }
  // Has to stay above file_, whose initializer uses this folder's path; members are initialized in
  // the order they are declared.
  testing::TempDir tmp_;
  const fs::path file_ = fs::path(tmp_.path()) / "station.json";
};

TEST_F(RecordsTest, ReadsKeysWithoutRegardToCaseAndWritesFieldsInOrder) {
  StationStore store;
  ASSERT_TRUE(read(store, Station::LoadTest,
                   R"({"DISPLAY_NAME": "Load <x>", "max_temp": 45.5, "Time_Length": 600, "other": 1})")
                  .ok());
  // Fields missing from the input are still written, as 0 or an empty string, while the unknown
  // key other is dropped.
  EXPECT_EQ(jsonOf(store, Station::LoadTest),
            "{\n\t\"display_name\": \"Load \\u003cx\\u003e\",\n\t\"max_temp\": 45.5,\n\t\"time_length\": 600,\n"
            "\t\"tempAO\": 0,\n\t\"tempCPU\": 0,\n\t\"tempGPU\": 0,\n\t\"highestTemp\": 0,\n\t\"status\": \"\"\n}");

  ASSERT_TRUE(read(store, Station::OvVideo, R"({"display_name": "OV", "url": "10.0.0.2", "status": "passed"})").ok());
  // An absent key leaves what was read before.
  ASSERT_TRUE(read(store, Station::OvVideo, R"({"status": "failed"})").ok());
  EXPECT_EQ(jsonOf(store, Station::OvVideo),
            "{\n\t\"display_name\": \"OV\",\n\t\"url\": \"10.0.0.2\",\n\t\"status\": \"failed\"\n}");
}

// Each record kind with every field set: read then written, the same bytes.
TEST_F(RecordsTest, EveryFieldRoundTripsToTheSameBytes) {
  // 3.4028235e+38 is the largest float, and 41.2 has no exact binary form, so both show that
  // numbers are written in their shortest form that reads back the same.
  const struct {
    Station station;
    std::string file;
  } cases[] = {
      {Station::LoadTest,
       "{\n\t\"display_name\": \"Load \\u0026 heat\",\n\t\"max_temp\": 45.5,\n\t\"time_length\": 600,\n"
       "\t\"tempAO\": 41.2,\n\t\"tempCPU\": 0.1,\n\t\"tempGPU\": 3.4028235e+38,\n\t\"highestTemp\": -7,\n"
       "\t\"status\": \"started\"\n}"},
      {Station::RelayTest, "{\n\t\"display_name\": \"Relay\",\n\t\"status\": \"passed\"\n}"},
      {Station::LprVideo,
       "{\n\t\"display_name\": \"LPR video\",\n\t\"url\": \"10.0.0.2\",\n\t\"status\": \"failed\"\n}"},
  };
  for (const auto& c : cases) {
    StationStore store;
    ASSERT_TRUE(read(store, c.station, c.file).ok()) << c.file;
    EXPECT_EQ(jsonOf(store, c.station), c.file);
  }
}

TEST_F(RecordsTest, BadFilesAreErrorsAndChangeNothing) {
  StationStore store;
  ASSERT_TRUE(read(store, Station::LoadTest, R"({"display_name": "Load", "max_temp": 80})").ok());
  // Each text fails for its own reason: a string for a number, no JSON at all, and a fraction for
  // a whole number.
  for (const char* text : {R"({"max_temp": "hot"})", "not json", R"({"time_length": 1.5})"}) {
    EXPECT_FALSE(read(store, Station::LoadTest, text).ok()) << text;
    EXPECT_EQ(store.loadTest().DisplayName, "Load");
    EXPECT_EQ(store.loadTest().MaxTemp, 80);
  }
  EXPECT_FALSE(store.readFile(Station::RelayTest, "/nonexistent/relay.json").ok());
}

}  // namespace
}  // namespace act
