/*
 * Checks the reader that fills typed C++ fields from the keys of a JSON object. A caller makes one
 * read() per field and asks for the status once at the end; an error does not stop later reads,
 * and the first one is what the status reports. Most tests go through readRecord(), which reads
 * one field of each supported type into a Record whose starting values show whether a field was
 * touched. find() and wrongType() serve fields that read() does not cover.
 */
#include "json/record_reader.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <string>

namespace act::json {
namespace {

// The starting values are markers: a field that still holds "keep" or -1 after reading was left
// alone.
struct Record {
  std::string name = "keep";
  int64_t timeout = -1;
  int intensity = -1;
  double latitude = -1;
  float maxTemp = -1;
  bool on = false;
};

// The order of the reads decides which error is reported when several fields are wrong, so
// reordering them changes what the tests on errors expect.
Status readRecord(std::string_view text, Record* r) {
  RecordReader reader = RecordReader::fromText(text);
  reader.read("name", &r->name);
  reader.read("timeout", &r->timeout);
  reader.read("intensity", &r->intensity);
  reader.read("latitude", &r->latitude);
  reader.read("max_temp", &r->maxTemp);
  reader.read("on", &r->on);
  return reader.status();
}

TEST(RecordReaderTest, ReadsEveryFieldType) {
  Record r;
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it arrives intact only if
  // integers are not read by way of a double. The unknown key is ignored.
  ASSERT_TRUE(readRecord(R"({"name":"Relay","timeout":9007199254740993,"intensity":-5,
      "latitude":52.25,"max_temp":45.5,"on":true,"unknown":[1,2]})",
                         &r)
                  .ok());
  EXPECT_EQ(r.name, "Relay");
  EXPECT_EQ(r.timeout, 9007199254740993);
  EXPECT_EQ(r.intensity, -5);
  EXPECT_EQ(r.latitude, 52.25);
  EXPECT_EQ(r.maxTemp, 45.5f);
  EXPECT_TRUE(r.on);
}

TEST(RecordReaderTest, AbsentAndNullLeaveFieldsAlone) {
  for (const char* text : {"{}", R"({"name":null,"timeout":null,"on":null})", "null", R"({"NAME":null})"}) {
    SCOPED_TRACE(text);
    Record r;
    // Set to true because the default false would look the same as a field that had been cleared.
    r.on = true;
    ASSERT_TRUE(readRecord(text, &r).ok());
    EXPECT_EQ(r.name, "keep");
    EXPECT_EQ(r.timeout, -1);
    EXPECT_TRUE(r.on);
  }
}

TEST(RecordReaderTest, MatchesKeysExactlyFirstThenIgnoringCase) {
  // An exact key wins wherever it stands; without one, the last key that matches when case is
  // ignored wins. An exact key holding null still counts as the match, so "NAME" is not used in
  // its place and the field keeps its value.
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {R"({"NAME":"upper"})", "upper"},
      {R"({"Name":"mixed","x":1})", "mixed"},
      {R"({"Name":"mixed","name":"exact"})", "exact"},
      {R"({"name":"exact","NAME":"upper"})", "exact"},
      {R"({"Name":"first","NAME":"last"})", "last"},
      {R"({"name":null,"NAME":"upper"})", "keep"},
      {R"({"names":"other","nam":"other"})", "keep"},
  };
  for (const auto& c : cases) {
    Record r;
    ASSERT_TRUE(readRecord(c.text, &r).ok()) << c.text;
    EXPECT_EQ(r.name, c.name) << c.text;
  }
  Record r;
  ASSERT_TRUE(readRecord(R"({"Timeout":5,"MAX_TEMP":1.5,"On":true})", &r).ok());
  EXPECT_EQ(r.timeout, 5);
  EXPECT_EQ(r.maxTemp, 1.5f);
  EXPECT_TRUE(r.on);
}

TEST(RecordReaderTest, WholeValuedNumbersFillIntegerFields) {
  Record r;
  ASSERT_TRUE(readRecord(R"({"timeout":2.0,"intensity":1e3})", &r).ok());
  EXPECT_EQ(r.timeout, 2);
  EXPECT_EQ(r.intensity, 1000);
}

TEST(RecordReaderTest, WrongTypesAreErrorsNamingTheKey) {
  // The message names the key the caller asked for, not its spelling in the text: "NAME" is
  // reported as "name". The range is that of the field: 3000000000 would fit an int64_t but not
  // the int of "intensity", and 1e19 is past even int64_t.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"timeout":"5"})", R"(cannot read "timeout": a number is expected, not a text)"},
      {R"({"timeout":1.5})", R"(cannot read "timeout": a whole number is expected, not 1.5)"},
      {R"({"timeout":1e19})", R"(cannot read "timeout": 10000000000000000000 is out of range)"},
      {R"({"intensity":3000000000})", R"(cannot read "intensity": 3000000000 is out of range)"},
      {R"({"max_temp":1e39})", R"(cannot read "max_temp": 1e+39 is out of range)"},
      {R"({"latitude":[1]})", R"(cannot read "latitude": a number is expected, not a list)"},
      {R"({"name":5})", R"(cannot read "name": a text is expected, not a number)"},
      {R"({"NAME":{}})", R"(cannot read "name": a text is expected, not an object)"},
      {R"({"on":"true"})", R"(cannot read "on": a boolean is expected, not a text)"},
      {R"([{"name":"x"}])", "cannot read the record: an object is expected, not a list"},
      {R"("text")", "cannot read the record: an object is expected, not a text"},
  };
  for (const auto& c : cases) {
    Record r;
    EXPECT_EQ(readRecord(c.text, &r).message(), c.error) << c.text;
  }
}

TEST(RecordReaderTest, FloatFieldsTakeEveryNumberThatRoundsToAFiniteFloat) {
  // 3.4028235e38 is slightly above FLT_MAX when read as a double, so comparing before rounding
  // would refuse it. What counts is the rounded float: this one becomes FLT_MAX, 3.4028236e38
  // would round to infinity and is refused, and 1e-50 becomes zero without an error.
  const struct {
    const char* text;
    float value;
  } cases[] = {
      {R"({"max_temp":3.4028235e+38})", FLT_MAX},  // FLT_MAX as the writer puts it
      {R"({"max_temp":-3.4028235e38})", -FLT_MAX},
      {R"({"max_temp":1e-50})", 0},
  };
  for (const auto& c : cases) {
    Record r;
    ASSERT_TRUE(readRecord(c.text, &r).ok()) << c.text;
    EXPECT_EQ(r.maxTemp, c.value) << c.text;
  }
  Record r;
  EXPECT_FALSE(readRecord(R"({"max_temp":3.4028236e38})", &r).ok());
}

TEST(RecordReaderTest, ReadingGoesOnAfterAnErrorAndKeepsTheFirst) {
  Record r;
  Status status =
      readRecord(R"({"on":true,"timeout":"x","name":5,"intensity":3,"max_temp":"hot"})", &r);
  // "timeout" comes first in the text, but "name" is read first, so its error is the one kept.
  EXPECT_EQ(status.message(), R"(cannot read "name": a text is expected, not a number)");
  EXPECT_EQ(r.name, "keep");
  EXPECT_EQ(r.timeout, -1);
  EXPECT_EQ(r.maxTemp, -1);
  EXPECT_TRUE(r.on);
  EXPECT_EQ(r.intensity, 3);
}

TEST(RecordReaderTest, ParseErrorIsTheStatus) {
  Record r;
  Status status = readRecord(R"({"name":"x",})", &r);
  EXPECT_NE(status.message().find("parse error"), std::string::npos) << status.message();
  // The text goes wrong after "name", yet the field is untouched: nothing is taken from a text
  // that does not parse as a whole.
  EXPECT_EQ(r.name, "keep");
}

TEST(RecordReaderTest, FindServesOtherFieldTypes) {
  RecordReader reader = RecordReader::fromText(
      R"({"Components":[{"name":"cam","type":"lpr"}],"qc_tests":"none","skip":null})");
  const Value* components = reader.find("components");
  ASSERT_NE(components, nullptr);
  ASSERT_TRUE(components->isArray());
  // A nested object gets a reader of its own, built from the value that find() returned.
  RecordReader component(components->asArray().at(0));
  std::string type;
  component.read("TYPE", &type);
  EXPECT_EQ(type, "lpr");

  // A null value and a missing key look alike to the caller, and neither counts as an error: the
  // status below holds just the wrong type.
  EXPECT_EQ(reader.find("skip"), nullptr);
  EXPECT_EQ(reader.find("missing"), nullptr);
  const Value* tests = reader.find("qc_tests");
  ASSERT_NE(tests, nullptr);
  // The caller checks the type itself and hands a mismatch to the reader, which words it like its
  // own errors.
  if (!tests->isObject()) reader.wrongType("qc_tests", "an object", *tests);
  EXPECT_EQ(reader.status().message(),
            R"(cannot read "qc_tests": an object is expected, not a text)");
}

}  // namespace
}  // namespace act::json
