/*
 * Checks how the lighting configuration is read from pipeline-config.json, parsed from a request
 * body and written back. The file reader is lenient: it works on a store, fills in defaults and
 * survives a missing or broken file. The body parser is strict and reports failure instead, adding
 * no defaults of its own. The writer's output is compared byte for byte, so key order, tabs and
 * number format are all fixed by these tests.
 */
#include "lighting/pipeline_config.h"

#include <gtest/gtest.h>

#include <optional>

#include "testing/temp_workdir.h"

namespace act {
namespace {

using testing::readText;
using testing::TempWorkdir;
using testing::writeText;

// Reads `file` (nullopt: no file) over a configuration whose plain fields were set before.
PipelineConfig readOver(const std::optional<std::string>& file) {
  TempWorkdir dir;
  PipelineConfig before;
  // Markers that differ from the struct's defaults, so a test can tell a field left alone from one
  // that was reset.
  before.LedMode = "earlier";
  before.Latitude = 1.5;
  PipelineConfigStore store;
  store.set(before);
  if (file) writeText("pipeline-config.json", *file);
  readPipelineConfig(store);
  return store.get();
}

TEST(PipelineConfig, DefaultsForMissingOrInvalidFiles) {
  // The third file is valid JSON with a usable led_mode, but the text in ilm_intensity spoils it
  // as a whole: "auto" is not taken over, and the intensity becomes 100.
  for (const auto& file : {std::optional<std::string>(), std::optional<std::string>("not json"),
                           std::optional<std::string>(R"({"led_mode": "auto", "ilm_intensity": "high"})")}) {
    PipelineConfig c = readOver(file);
    EXPECT_EQ(c.LedMode, "earlier") << "the plain fields stay as they were";
    EXPECT_EQ(c.Latitude, 1.5);
    EXPECT_EQ(c.IlmIntensity, 100);
    EXPECT_EQ(c.LedIntensity, 100);
    EXPECT_EQ(c.Led1Intensity, 100);
    EXPECT_TRUE(c.Led1On);
    EXPECT_TRUE(c.LedMi);
    EXPECT_FALSE(c.Led1Af);
    EXPECT_FALSE(c.IlmStatusEnabled);
  }
}

// A null counts as absent and gets the default, while an explicit false or 0 is kept. Keys match
// whatever their case.
TEST(PipelineConfig, OptionalFieldsTellAbsentFromZero) {
  struct Case {
    const char* file;
    bool led1On;
    int64_t ilmIntensity;
  } cases[] = {
      {R"({"led1_on": false, "ilm_intensity": 0})", false, 0},
      {R"({"led1_on": null})", true, 100},
      {R"({})", true, 100},
      {R"({"LED1_ON": false, "Ilm_Intensity": 7})", false, 7},
  };
  for (const auto& c : cases) {
    PipelineConfig got = readOver(std::string(c.file));
    EXPECT_EQ(got.Led1On, c.led1On) << c.file;
    EXPECT_EQ(got.IlmIntensity, c.ilmIntensity) << c.file;
    EXPECT_EQ(got.LedMode, "") << "a valid file sets the plain fields";
  }
}

TEST(PipelineConfig, WritesAllThirteenKeysInOrder) {
  TempWorkdir dir;
  // Fields not set here are written as 0, false or empty: the default of 100 belongs to the file
  // reader, not to the struct or the writer.
  PipelineConfig c;
  c.LedMode = "auto";
  c.Latitude = 50.0755;
  c.Longitude = -0.1;
  c.SunriseOffset = -20;
  c.IlmIntensity = 80;
  c.Led1On = true;
  ASSERT_TRUE(writePipelineConfig(c).ok());
  EXPECT_EQ(readText("pipeline-config.json"),
            "{\n\t\"trigger_mode\": \"\",\n\t\"led_mode\": \"auto\",\n\t\"latitude\": 50.0755,\n"
            "\t\"longitude\": -0.1,\n\t\"sunrise_offset\": -20,\n\t\"sunset_offset\": 0,\n"
            "\t\"ilm_intensity\": 80,\n\t\"led_intensity\": 0,\n\t\"led1_on\": true,\n\t\"led1_af\": false,\n"
            "\t\"led1_intensity\": 0,\n\t\"led_mi\": false,\n\t\"ilm_status_enabled\": false\n}");
}

// Every key given a value other than its default: a key misspelt on either
// side of the table shows as a changed byte.
TEST(PipelineConfig, EveryFieldRoundTripsToTheSameBytes) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the offset must stay an integer
  // all the way. The angle brackets must come back in their escaped form, and -1e-7 without a
  // padded exponent.
  const std::string file =
      "{\n\t\"trigger_mode\": \"rising \\u003c1\\u003e\",\n\t\"led_mode\": \"auto\",\n\t\"latitude\": 50.0755,\n"
      "\t\"longitude\": -1e-7,\n\t\"sunrise_offset\": -20,\n\t\"sunset_offset\": 9007199254740993,\n"
      "\t\"ilm_intensity\": 0,\n\t\"led_intensity\": 55,\n\t\"led1_on\": false,\n\t\"led1_af\": true,\n"
      "\t\"led1_intensity\": 0,\n\t\"led_mi\": false,\n\t\"ilm_status_enabled\": true\n}";
  TempWorkdir dir;
  writeText("pipeline-config.json", file);
  PipelineConfigStore store;
  readPipelineConfig(store);
  ASSERT_TRUE(writePipelineConfig(store.get()).ok());
  EXPECT_EQ(readText("pipeline-config.json"), file) << "through the file reader";

  PipelineConfig body;
  ASSERT_TRUE(parsePipelineConfig(file, &body).ok());
  ASSERT_TRUE(writePipelineConfig(body).ok());
  EXPECT_EQ(readText("pipeline-config.json"), file) << "through set-config's reader";
}

// The first body has a good led_mode ahead of the bad latitude, so a parser that filled fields as
// it went would lose "kept".
TEST(PipelineConfig, ParseTakesTheWholeBodyOrNothing) {
  PipelineConfig c;
  c.LedMode = "kept";
  EXPECT_FALSE(parsePipelineConfig(R"({"led_mode": "on", "latitude": "north"})", &c).ok());
  EXPECT_FALSE(parsePipelineConfig("{", &c).ok());
  EXPECT_EQ(c.LedMode, "kept");
  ASSERT_TRUE(parsePipelineConfig("{}", &c).ok());
  EXPECT_EQ(c.LedMode, "");
  EXPECT_EQ(c.IlmIntensity, 0) << "set-config takes the body as it comes";
}

}  // namespace
}  // namespace act
