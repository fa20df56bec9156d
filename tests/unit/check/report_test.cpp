/*
 * Checks how expected component parameters, given as JSON, are joined with the measured records of
 * an ActualParamStore. buildReport() takes the components, a part number, a revision and the
 * store, and returns one section per component with one row per parameter; reportData() turns that
 * page into the data a template reads. The last two tests leave the report aside and exercise the
 * store itself: adding, updating and removing records, and the exact bytes it saves and reads
 * back. The report tests fill the store before they build the page, since the rows are worked out
 * from what it holds at that call.
 */
#include "check/report.h"

#include <gtest/gtest.h>

#include "check/actual_params.h"
#include "json/value.h"
#include "testing/temp_workdir.h"

namespace act {
namespace {

// Turns a JSON array of objects into the list buildReport() takes. The objects keep their keys in
// the order of the text, and the row order expected in the tests rests on that.
std::vector<OrderedObject> components(const char* text) {
  json::Value v;
  EXPECT_TRUE(json::parse(text, &v).ok());
  std::vector<OrderedObject> list;
  for (const auto& c : v.asArray()) list.push_back(c.asObject());
  return list;
}

std::string row(const ComponentReportItem& i) {
  return i.Name + "|" + i.Expected + "|" + i.Actual + "|" + i.Status + (i.Note.empty() ? "" : " (" + i.Note + ")");
}

TEST(Report, RowsPerParameter) {
  ActualParamStore store;
  // The fields run: part number, revision, component, parameter, value, the NewParam flag, status.
  // With the flag set, the component's own value counts as an earlier measurement, so "uid" shows
  // no expected value and gets no verdict. The error text under "sn" is the exception: there
  // "SN-9" stays the expected value and the row fails.
  store.setRecords({
      {"P", "A", "cam", "part_number", "Timeout was reached", false, ""},  // an error text
      {"P", "A", "cam", "mac", "00:00:00:11:22:33", true, "failed"},
      {"P", "A", "cam", "sn", "Timeout was reached", true, ""},  // an error instead of a value
      {"P", "A", "cam", "uid", "u-1", true, ""},                 // the product info holds the value
      {"P", "A", "cam", "firmware", "3.4.14", false, ""},
      {"P", "A", "cam", "ip", "", false, ""},             // empty: compared as the check compares it
      {"P", "A", "card", "serial_number", "S-1", true, ""},
      {"P", "A", "", "size", "7", false, ""},              // the component without a name
      {"P", "B", "cam", "type", "fw_module", false, ""},    // another revision
  });
  // "retries" (a number) and "extra" (an object) give no row at all, and the 5 inside the firmware
  // list is left out of the expected text.
  const ReportPage page = buildReport(components(R"([
      {"name": "cam", "type": "fw_module", "part_number": "LPC", "mac": "x", "firmware": ["3.4.12", "3.4.14", 5],
       "ip": "10.0.0.5", "retries": 3, "extra": {"a": "b"}, "sn": "SN-9", "uid": "u-1", "status": "failed"},
      {"name": "card", "type": "DRUV_card", "serial_number": "S-1"},
      {"type": "disk", "size": "8"}])"),
                                      "P", "A", store);
  // Stops the test here on a wrong count, because the lines below index the sections directly.
  ASSERT_EQ(page.Report.size(), 3u);
  EXPECT_TRUE(page.Measured);
  EXPECT_EQ(page.Report[0].Component, "cam");
  EXPECT_EQ(page.Report[0].Status, "failed") << "the check's verdict heads the section, not a row";
  std::vector<std::string> rows;
  for (const auto& i : page.Report[0].Items) rows.push_back(row(i));
  // Rows follow the key order of the component, not the order of the records. Firmware passes
  // because 3.4.14 equals one entry of its list. The mac row has no expected value to compare with
  // and takes "failed" from the status stored in its record.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "name|cam||",
                      "type|fw_module||",
                      "part_number|LPC|Timeout was reached|failed",
                      "mac||00:00:00:11:22:33|failed",  // "x" was measured before, not expected
                      "firmware|3.4.12, 3.4.14|3.4.14|passed",
                      "ip|10.0.0.5||failed (empty answer)",
                      "sn|SN-9|Timeout was reached|failed",
                      "uid||u-1|",
                      "status|failed||",
                  }));
  // The last row is the component's own "status". Its value already stands in the section's
  // Status, so the row is kept but flagged Hidden.
  EXPECT_TRUE(page.Report[0].Items.back().Hidden);
  ASSERT_EQ(page.Report[1].Items.size(), 3u);
  EXPECT_EQ(row(page.Report[1].Items[2]), "serial_number||S-1|");
  // A component without a name gets an empty one, which matches the record stored under "". It has
  // no name row either, so its rows are type and size, and size is at index 1.
  EXPECT_EQ(page.Report[2].Component, "");
  ASSERT_EQ(page.Report[2].Items.size(), 2u);
  EXPECT_EQ(row(page.Report[2].Items[1]), "size|8|7|failed");
}

// What the check measures but has not says so, in words; the rest of the
// catalog's parameters show their expected value only.
TEST(Report, ValuesNotMeasuredSaySo) {
  // The store stays empty, so no row can have an actual value or a verdict, and Measured must be
  // false at the end.
  ActualParamStore store;
  const ReportPage page = buildReport(components(R"([
      {"name": "DRUV", "type": "druv6_CARD", "firmware": "1.18.5", "tarn_pn": "T"},
      {"name": "ai_processor", "type": "jetson_nano", "data_storage": "119 Gb", "data_storage_dev": "nvme0n1"},
      {"name": "lpr", "type": "fw_module", "part_number": "LPC", "ip": "10.0.0.5"}])"),
                                      "P", "A", store);
  std::vector<std::string> rows;
  for (const auto& section : page.Report)
    for (const auto& i : section.Items) rows.push_back(row(i));
  // The note depends on the parameter and its component: firmware, tarn_pn, data_storage and
  // part_number get it, while data_storage_dev and ip do not. The type "druv6_CARD" is in mixed
  // case and its firmware is still marked.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "name|DRUV||", "type|druv6_CARD||", "firmware|1.18.5|| (not measured)",
                      "tarn_pn|T|| (not measured)", "name|ai_processor||", "type|jetson_nano||",
                      "data_storage|119 Gb|| (not measured)", "data_storage_dev|nvme0n1||", "name|lpr||",
                      "type|fw_module||", "part_number|LPC|| (not measured)", "ip|10.0.0.5||"}));
  EXPECT_FALSE(page.Measured);
}

// Every row reaches the template data, the component's "status" too: a
// template of the integrator's may show it; ours leaves out what is Hidden.
TEST(Report, TemplateDataKeepsEveryRow) {
  ActualParamStore store;
  // Only cam's mac has a record. It is flagged new, so the expected "11:22" must vanish from the
  // row and leave "aa:bb" alone.
  store.setRecords({{"P", "A", "cam", "mac", "aa:bb", true, ""}});
  const ReportPage page = buildReport(components(R"([
      {"name": "cam", "type": "fw_module", "mac": "11:22", "status": "passed"},
      {"name": "card", "type": "DRUV_card", "serial_number": "S-1"},
      {"status": "failed"}])"),
                                      "P", "A", store);
  const TemplateData data = reportData(page, "", TemplateData{TemplateData::type::list});
  std::vector<std::string> rows;
  std::vector<bool> shown;
  for (const auto& c : data.get("Report")->list_value()) {
    // The two flags differ for the third component: its only row is the hidden status, so HasItems
    // is true while HasShownItems is false.
    shown.push_back(c.get("HasShownItems")->is_true());
    EXPECT_TRUE(c.get("HasItems")->is_true());
    for (const auto& i : c.get("Items")->list_value()) {
      rows.push_back(c.get("Component")->string_value() + " " + i.get("Name")->string_value() + "|" +
                     i.get("Expected")->string_value() + "|" + i.get("Actual")->string_value() +
                     (i.get("Hidden")->is_true() ? " hidden" : ""));
    }
  }
  // The last entry starts with a blank because the component's name is empty and the blank is the
  // separator added above.
  EXPECT_EQ(rows, (std::vector<std::string>{"cam name|cam|", "cam type|fw_module|", "cam mac||aa:bb",
                                            "cam status|passed| hidden", "card name|card|", "card type|DRUV_card|",
                                            "card serial_number||S-1", " status|failed| hidden"}));
  EXPECT_EQ(shown, (std::vector<bool>{true, true, false}));
  // A card's serial number from an earlier check is shown as measured then.
  EXPECT_EQ(data.get("Report")->list_value()[1].get("Items")->list_value()[2].get("Note")->string_value(),
            "recorded by an earlier check");
}

TEST(Report, UnreachableBoardInWords) {
  ActualParamStore store;
  // The stored value is an error text rather than a version. The report must reword it for the
  // reader and still fail the row.
  store.setRecords({{"P", "A", "DRUV", "firmware", "cannot connect to DRUV6", false, ""}});
  const ReportPage page =
      buildReport(components(R"([{"name": "DRUV", "type": "DRUV6_card", "firmware": "1.18.5"}])"), "P", "A", store);
  EXPECT_EQ(row(page.Report[0].Items[2]), "firmware|1.18.5|no answer: the I/O board cannot be reached|failed");
}

TEST(Report, ComparisonIsExact) {
  ActualParamStore store;
  // Each value is a near miss: "lpc" differs from "LPC" in case only, and "1.0" differs from "1.0
  // " by a trailing blank and from "1" by its ending. Any trimming, case folding or prefix match
  // would turn a row to passed.
  store.setRecords({{"P", "A", "c", "pn", "lpc", false, ""}, {"P", "A", "c", "fw", "1.0", false, ""}});
  const ReportPage page =
      buildReport(components(R"([{"name": "c", "pn": "LPC", "fw": ["1.0 ", "1"]}])"), "P", "A", store);
  EXPECT_EQ(page.Report[0].Items[1].Status, "failed");
  EXPECT_EQ(page.Report[0].Items[2].Status, "failed");
}

// The steps build on each other: the file saved halfway is read back after records have been
// removed, and the empty file written first is read last.
TEST(ActualParamStore, OperationsAndFile) {
  testing::TempWorkdir dir;
  ActualParamStore store;
  ASSERT_TRUE(store.save("empty.json").ok());
  EXPECT_EQ(testing::readText("empty.json"), "[]");
  store.addActualParam("P", "A", "cam", "mac", "m1", true);
  EXPECT_TRUE(store.setActualParamStatus("P", "A", "cam", "mac", "failed"));
  // The same part, revision, component and parameter update the record in place: the value goes
  // from m1 to m2 and the flag from true to false, and no second record appears.
  store.addActualParam("P", "A", "cam", "mac", "m2", false);  // the status stays
  store.addActualParam("P", "B", "cam", "mac", "<b>", true);
  store.addActualParam("P", "A", "card", "serial_number", "S", true);
  EXPECT_EQ(store.getActualParam("P", "A", "cam", "mac")->ParamValue, "m2");
  EXPECT_EQ(store.getActualParam("P", "A", "cam", "mac")->Status, "failed");
  // No record exists for "ip", so there is nothing to set and the call reports false instead of
  // adding one.
  EXPECT_FALSE(store.setActualParamStatus("P", "A", "cam", "ip", "failed"));

  ASSERT_TRUE(store.save("a.json").ok());
  // Pins key order, tab indentation and record order up to the second record's revision, which is
  // enough to show that the update of "mac" kept its first place.
  const std::string head =
      "[\n\t{\n\t\t\"partNumber\": \"P\",\n\t\t\"revision\": \"A\",\n\t\t\"componentName\": \"cam\",\n"
            "\t\t\"paramName\": \"mac\",\n\t\t\"paramValue\": \"m2\",\n\t\t\"newParam\": false,\n"
            "\t\t\"status\": \"failed\"\n\t},\n\t{\n\t\t\"partNumber\": \"P\",\n\t\t\"revision\": \"B\",\n";
  EXPECT_EQ(testing::readText("a.json").substr(0, head.size()), head);
  EXPECT_NE(testing::readText("a.json").find("\\u003cb\\u003e"), std::string::npos);

  // Removal needs part, revision and component to match: cam of revision B and the card of
  // revision A both stay, in their old order.
  store.removeActualParams("P", "A", "cam");
  ASSERT_EQ(store.records().size(), 2u);
  EXPECT_EQ(store.records()[0].Revision, "B");

  ActualParamStore back;
  // a.json was saved before the removal, so a second store gets all three records back.
  ASSERT_TRUE(back.read("a.json").ok());
  ASSERT_EQ(back.records().size(), 3u);
  EXPECT_EQ(back.records()[2].ComponentName, "card");
  EXPECT_TRUE(back.records()[2].NewParam);

  testing::writeText("bad.json", "[{\"paramValue\": ");
  EXPECT_FALSE(back.read("bad.json").ok());
  EXPECT_FALSE(back.read("missing.json").ok());
  EXPECT_EQ(back.records().size(), 3u);  // both leave the list alone
  // A successful read replaces the list rather than adding to it: three records become none.
  ASSERT_TRUE(back.read("empty.json").ok());
  EXPECT_TRUE(back.records().empty());
}

// Every field of two records set: read then saved, the same bytes.
TEST(ActualParamStore, EveryFieldRoundTripsToTheSameBytes) {
  testing::TempWorkdir dir;
  // The second record's value holds brackets and a line feed, both escaped in the file. There is
  // no line feed after the closing bracket, and saving must not add one.
  const std::string file =
      "[\n\t{\n\t\t\"partNumber\": \"GK2\",\n\t\t\"revision\": \"B\",\n\t\t\"componentName\": \"lpr_camera\",\n"
      "\t\t\"paramName\": \"mac\",\n\t\t\"paramValue\": \"00:00:00:01:02:03\",\n\t\t\"newParam\": true,\n"
      "\t\t\"status\": \"failed\"\n\t},\n\t{\n\t\t\"partNumber\": \"GK2\",\n\t\t\"revision\": \"B\",\n"
      "\t\t\"componentName\": \"DRUV\",\n\t\t\"paramName\": \"firmware\",\n"
      "\t\t\"paramValue\": \"\\u003cnone\\u003e\\n\",\n\t\t\"newParam\": false,\n\t\t\"status\": \"\"\n\t}\n]";
  testing::writeText("in.json", file);
  ActualParamStore store;
  ASSERT_TRUE(store.read("in.json").ok());
  ASSERT_TRUE(store.save("out.json").ok());
  EXPECT_EQ(testing::readText("out.json"), file);
}

}  // namespace
}  // namespace act
