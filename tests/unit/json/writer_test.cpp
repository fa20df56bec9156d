/*
 * Tests the streaming JSON writer, which builds its text from chained calls: begin and end for
 * lists and objects, a key before each member, then its value. The same calls must give exact
 * bytes in both the indented and the compact layout. Further tables fix how strings are escaped
 * and which form numbers take. Misuse does not interrupt the chain; it is recorded and shows in
 * status(), which callers have to ask for besides text().
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>

namespace act::json {
namespace {

using Layout = Writer::Layout;

// One function produces the document for both layouts, so the two expected texts cannot drift
// apart in content.
struct LayoutCase {
  const char* name;
  std::function<void(Writer&)> write;
  const char* indented;
  const char* compact;
};

TEST(WriterTest, LayoutsMatchByteForByte) {
  const LayoutCase cases[] = {
      {"nested records",
       [](Writer& w) {
         w.beginObject();
         w.key("name").string("x");
         w.key("components").beginArray();
         w.beginObject().key("name").string("cam").key("type").string("lpr").endObject();
         w.endArray();
         w.key("qc_tests").beginObject();
         w.key("jetson_load").beginObject();
         w.key("display_name").string("Load").key("max_temp").float32(45.5f);
         w.endObject();
         w.endObject();
         w.endObject();
       },
       "{\n"
       "\t\"name\": \"x\",\n"
       "\t\"components\": [\n"
       "\t\t{\n"
       "\t\t\t\"name\": \"cam\",\n"
       "\t\t\t\"type\": \"lpr\"\n"
       "\t\t}\n"
       "\t],\n"
       "\t\"qc_tests\": {\n"
       "\t\t\"jetson_load\": {\n"
       "\t\t\t\"display_name\": \"Load\",\n"
       "\t\t\t\"max_temp\": 45.5\n"
       "\t\t}\n"
       "\t}\n"
       "}",
       R"({"name":"x","components":[{"name":"cam","type":"lpr"}],)"
       R"("qc_tests":{"jetson_load":{"display_name":"Load","max_temp":45.5}}})"},
      {"empty list and object against null",
       [](Writer& w) {
         w.beginObject();
         // Empty lists and objects stay on one line as [] and {} even in the indented layout.
         w.key("list").beginArray().endArray();
         w.key("none").null();
         w.key("map").beginObject().endObject();
         w.key("flags").beginArray().boolean(true).boolean(false).integer(-3).endArray();
         w.endObject();
       },
       "{\n\t\"list\": [],\n\t\"none\": null,\n\t\"map\": {},\n"
       "\t\"flags\": [\n\t\ttrue,\n\t\tfalse,\n\t\t-3\n\t]\n}",
       R"({"list":[],"none":null,"map":{},"flags":[true,false,-3]})"},
      {"map keys in the caller's sorted order",
       [](Writer& w) {
         // std::map iterates in byte order, in which "B" comes before "_" and "_" before "a". The
         // writer does no sorting; it keeps the order of the calls.
         const std::map<std::string, int> entries = {{"b", 1}, {"a", 2}, {"B", 3}, {"_", 4}};
         w.beginObject();
         for (const auto& [name, n] : entries) w.key(name).integer(n);
         w.endObject();
       },
       "{\n\t\"B\": 3,\n\t\"_\": 4,\n\t\"a\": 2,\n\t\"b\": 1\n}", R"({"B":3,"_":4,"a":2,"b":1})"},
      {"top-level values", [](Writer& w) { w.beginArray().endArray(); }, "[]", "[]"},
      {"top-level text", [](Writer& w) { w.string("a<b"); }, R"("a\u003cb")", R"("a\u003cb")"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (Layout layout : {Layout::Indented, Layout::Compact}) {
      // A writer holds one document, and a second top-level value is an error, so each layout
      // needs a writer of its own.
      Writer writer(layout);
      c.write(writer);
      EXPECT_TRUE(writer.status().ok()) << writer.status().message();
      EXPECT_EQ(writer.text(), layout == Layout::Indented ? c.indented : c.compact);
    }
  }
}

TEST(WriterTest, EscapesStrings) {
  // The input is a std::string so that it can hold a zero byte. Bytes that form no valid character
  // are replaced one by one: the overlong C0 80 gives two replacements, the surrogate ED A0 80
  // three, and F4 90 80 80, beyond U+10FFFF, four. Some literals are split in two because a letter
  // such as "b" would otherwise be read as part of the hex escape before it.
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\b\x01\x1f\x7f", 4) + std::string(1, '\0'),
       "\"\\u0008\\u0001\\u001f\x7f\\u0000\""},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      // Each byte that starts no well-formed sequence becomes one U+FFFD.
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xE2\x82"
       "A",
       R"("\ufffd\ufffdA")"},
      {"\xC0\x80", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\x80\xC3\xA9", "\"\\ufffd\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Writer writer(Layout::Compact);
    // The string is used as key and as value, so both must be escaped in the same way.
    writer.beginObject().key(c.in).string(c.in).endObject();
    EXPECT_EQ(writer.text(), std::string("{") + c.out + ":" + c.out + "}");
  }
}

TEST(WriterTest, WritesShortestNumbers) {
  // Plain decimals are used from 1e-6 up to just below 1e21, and an exponent outside that range:
  // 1e20 is written out in full while 1e21 becomes 1e+21, and 9.99999e-7 falls just under the
  // lower end. Digits are the fewest that read back as the same double, and negative zero keeps
  // its sign.
  const struct {
    double in;
    const char* out;
  } doubles[] = {
      {0, "0"},
      {-0.0, "-0"},
      {42, "42"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789.125, "123456789.125"},
      {1e-6, "0.000001"},
      {9.99999e-7, "9.99999e-7"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e20, "100000000000000000000"},
      {18446744073709551615.0, "18446744073709552000"},
      {-0.000123, "-0.000123"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : doubles) {
    Writer writer(Layout::Compact);
    writer.number(c.in);
    EXPECT_EQ(writer.text(), c.out);
  }
  // Floats need their own shortest digits: 0.1f widened to a double would print as
  // 0.10000000149011612. The switch to an exponent has to follow the float as well, since 1e-6f
  // widened is slightly below 1e-6 and would otherwise get one.
  const struct {
    float in;
    const char* out;
  } floats[] = {
      {45.5f, "45.5"},
      {42.0f, "42"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {0.1f, "0.1"},
      {1e-7f, "1e-7"},
      {1e-6f, "0.000001"},
      {3.4e38f, "3.4e+38"},
      {36.6f, "36.6"},
      {1e21f, "1e+21"},
      {1e20f, "100000000000000000000"},
      {16777216.0f, "16777216"},
  };
  for (const auto& c : floats) {
    Writer writer(Layout::Compact);
    writer.float32(c.in);
    EXPECT_EQ(writer.text(), c.out);
  }
  Writer writer(Layout::Compact);
  // Both limits of int64_t lie far beyond 2^53, so their digits come out right only if integer()
  // does not go through a double.
  writer.beginArray()
      .integer(std::numeric_limits<int64_t>::min())
      .integer(std::numeric_limits<int64_t>::max())
      .endArray();
  EXPECT_EQ(writer.text(), "[-9223372036854775808,9223372036854775807]");
}

TEST(WriterTest, ReportsWhatCannotBeWritten) {
  // The cases cover numbers JSON has no form for, calls in the wrong order, and documents that are
  // not complete. An unfinished object and a writer that was not used at all also fail, so a good
  // status means one whole value was written.
  const struct {
    const char* name;
    std::function<void(Writer&)> write;
  } cases[] = {
      {"NaN", [](Writer& w) { w.beginArray().number(std::nan("")).endArray(); }},
      {"infinity", [](Writer& w) { w.number(std::numeric_limits<double>::infinity()); }},
      {"float infinity", [](Writer& w) { w.float32(-std::numeric_limits<float>::infinity()); }},
      {"key outside an object", [](Writer& w) { w.beginArray().key("a").endArray(); }},
      {"value without a key", [](Writer& w) { w.beginObject().integer(1).endObject(); }},
      {"two keys", [](Writer& w) { w.beginObject().key("a").key("b").null().endObject(); }},
      {"mismatched end", [](Writer& w) { w.beginObject().endArray(); }},
      {"end without begin", [](Writer& w) { w.endObject(); }},
      {"unfinished", [](Writer& w) { w.beginObject().key("a"); }},
      {"nothing written", [](Writer&) {}},
      {"two values", [](Writer& w) { w.null().null(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Writer writer(Layout::Compact);
    c.write(writer);
    EXPECT_FALSE(writer.status().ok());
  }
  Writer writer(Layout::Compact);
  // NaN is replaced by null and writing goes on, so the text is still valid JSON. The text alone
  // does not show the loss; the status does.
  writer.beginArray().number(std::nan("")).integer(1).endArray();
  EXPECT_EQ(writer.text(), "[null,1]");
  EXPECT_EQ(writer.status().message(), "json writer: cannot write NaN as JSON");
}

}  // namespace
}  // namespace act::json
