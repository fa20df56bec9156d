/*
 * Checks the two export formats of a run and the reading of the operator's name from a request.
 * One sample run, filled with characters that are awkward in JSON or CSV, goes through
 * appendJsonLine() and appendCsvRows(), which append to the caller's string. JSON gives one line
 * per run with the values nested; CSV gives one row per value with the run's fields repeated.
 */
#include "history/run_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "history/history.h"
#include "json/value.h"

namespace act {
namespace {

// The end time, the activation and the steps are left unset on purpose of the checks below, which
// expect null, null and an empty list for them.
act::Run sample() {
  act::Run r;
  r.id = 7;
  r.kind = RunKind::LoadTest;
  r.station = "jetson_load";
  r.startedMs = 1000;
  r.outcome = kInterrupted;
  r.device = {"SN1", "Cam <2>", "PN", "A"};
  r.operatorName = "=HYPERLINK(\"x\")";
  r.values = {{"highest tempCPU", "at most 80", "81.5", kFailed, "°C"}, {"note", "a,b", "-5", "", ""}};
  r.evidence = {{2000, "temperatures", "tempAO 45"}};
  return r;
}

TEST(RunExportTest, JsonLineHoldsEveryFieldInItsPlace) {
  std::string line;
  appendJsonLine(sample(), &line);
  ASSERT_EQ(line.back(), '\n');
  // The first line feed must also be the last character, so a reader can split the export by lines
  // and parse each one alone.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  json::Value v;
  ASSERT_TRUE(json::parse(line, &v).ok()) << line;
  // Collected in file order: every key has its fixed place and is present even when its value is
  // null or empty.
  std::vector<std::string> keys;
  for (const auto& [key, value] : v.asObject().entries()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "station", "started", "ended", "outcome", "serial_number",
                                            "product", "part_number", "revision", "operator", "activation",
                                            "values", "steps", "evidence"}));
  EXPECT_NE(line.find(R"("kind":"load_test","station":"jetson_load","started":")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("ended":null,"outcome":"interrupted")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("product":"Cam \u003c2\u003e")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("activation":null,"values":[{"name":"highest tempCPU","expected":"at most 80",)"
                      R"("measured":"81.5","unit":"°C","verdict":"failed"})"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(R"("steps":[],"evidence":[{"at":")"), std::string::npos) << line;
}

TEST(RunExportTest, CsvRowPerValueQuotedAndSafeForSpreadsheets) {
  std::string text;
  appendCsvRows(sample(), &text);
  const size_t first = text.find("\r\n");
  ASSERT_NE(first, std::string::npos);
  // Row 2 keeps its closing line break, which is checked further down.
  const std::string row1 = text.substr(0, first), row2 = text.substr(first + 2);
  EXPECT_EQ(row1.rfind("7,load_test,jetson_load,", 0), 0u) << row1;
  // A formula is written as text; a number keeps its sign; commas and quotes are quoted.
  EXPECT_NE(row1.find(R"csv(,interrupted,SN1,Cam <2>,PN,A,"'=HYPERLINK(""x"")",,highest tempCPU,at most 80,81.5,°C,failed)csv"),
            std::string::npos)
      << row1;
  // "a,b" needs quotes because of its comma. "-5" begins with a sign but is a number, so it gets
  // no apostrophe, unlike the "=" of the operator's name.
  EXPECT_NE(row2.find(R"(,note,"a,b",-5,,)"), std::string::npos) << row2;
  EXPECT_EQ(row2.substr(row2.size() - 2), "\r\n");

  // A run without values must not disappear from the export: it still gives one row, ending in
  // four commas around empty value columns.
  act::Run bare = sample();
  bare.values.clear();
  std::string one;
  appendCsvRows(bare, &one);
  EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 1);
  EXPECT_EQ(one.substr(one.size() - 6), ",,,,\r\n");
  const std::string_view header = kCsvHeader;
  // Counting commas compares the number of columns only because no field of this bare row contains
  // a comma itself.
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), std::count(one.begin(), one.end(), ','));
}

TEST(RunExportTest, OperatorNameFromTheRequest) {
  // The limit is 64 characters after decoding. 63 letters and "ü" are 65 bytes but 64 characters,
  // so they stay whole; "é", 63 letters and "ü" make 65 characters and lose the "ü". Each invalid
  // byte becomes one replacement character, while a broken escape such as "%zz" empties the whole
  // name.
  const struct {
    std::string header, name;
  } cases[] = {
      {"", ""},
      {"J%C3%BCrgen%20M", "Jürgen M"},
      {"%20%20Ann%09%0A%20", "Ann"},   // blanks trimmed, control characters dropped
      {"a+b", "a+b"},                   // "+" is no blank in a header
      {"%FF%FEx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},  // not UTF-8: replacement characters
      {"%zz", ""},                      // not percent-encoded
      {std::string(63, 'a') + "%C3%BC", std::string(63, 'a') + "\u00fc"},  // characters, not bytes, count
      {"%C3%A9" + std::string(63, 'a') + "%C3%BC", "\u00e9" + std::string(63, 'a')},
      {std::string(70, 'b'), std::string(64, 'b')},
  };
  for (const auto& c : cases) {
    Request r;
    r.headers = {{"x-operator-name", c.header}};
    EXPECT_EQ(operatorName(r), c.name) << c.header;
  }
}

}  // namespace
}  // namespace act
