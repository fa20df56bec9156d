/*
 * Tests the JSON value model and its parser: order and repetition of keys, exact integers, repair
 * of bad UTF-8, errors and comparison. Many checks parse a text and write it out again, since the
 * compact text shows key order and number form at once. Objects keep the order of insertion, but
 * the parser and Object::set() treat a repeated key differently: parsing moves it to its last
 * place, while set() leaves it at its first.
 */
#include "json/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "json/writer.h"

namespace act::json {
namespace {

// A parse failure is reported with its text but does not end the test, which goes on with the
// value as it stands.
Value parsed(const std::string& text) {
  Value value;
  Status status = parse(text, &value);
  EXPECT_TRUE(status.ok()) << text << ": " << status.message();
  return value;
}

TEST(ParseTest, RepeatedKeyTakesLastValueAndPlace) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {R"({"x":{"b":1,"a":2,"b":3},"y":0})", R"({"x":{"a":2,"b":3},"y":0})"},
      {R"([{"b":1,"a":2,"b":3},{"c":1,"c":2}])", R"([{"a":2,"b":3},{"c":2}])"},
      {R"({"l":[[{"k":{"b":1,"a":2,"b":3}}]]})", R"({"l":[[{"k":{"a":2,"b":3}}]]})"},
      {R"({"b":{"z":1},"a":2,"b":[1],"c":3,"b":null})", R"({"a":2,"c":3,"b":null})"},
      {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toText(parsed(c.in), false), c.out) << c.in;
  }
  // Dropping the first "b" moves the other entries, so the lookup by key is checked along with the
  // order.
  const Value value = parsed(R"({"b":1,"a":2,"b":3})");
  EXPECT_EQ(value.asObject().keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*value.asObject().get("b"), Value(3));
}

TEST(ParseTest, KeyOrderSurvivesRoundTrip) {
  // The text is already in the writer's own form, down to the escaped "<", so the round trip can
  // be compared byte for byte.
  const std::string compact =
      R"({"z":1,"a":{"y":true,"b":null,"x":"s"},"m":[{"q":"\u003c","c":1.5},[],{}],"e":-0.25})";
  EXPECT_EQ(toText(parsed(compact), false), compact);
  const std::string indented =
      "{\n\t\"type\": \"lpr\",\n\t\"name\": \"cam\",\n\t\"modes\": [\n\t\t{\n"
      "\t\t\t\"w\": 1920,\n\t\t\t\"h\": 1080\n\t\t}\n\t],\n\t\"extra\": {}\n}";
  EXPECT_EQ(toText(parsed(indented), true), indented);
}

TEST(ParseTest, NumbersKeepExactIntegers) {
  // asInteger() answers for numbers written as integers that fit int64_t. 18446744073709551615 is
  // too large and is kept as a double, and 1e2 has no integer either, although its value is 100.
  const Value v =
      parsed(R"([9223372036854775807,-9223372036854775808,18446744073709551615,1.5,1e2,0,-7,-0,-1e-400])");
  const Array& a = v.asArray();
  EXPECT_EQ(a[0].asInteger(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(a[1].asInteger(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(a[2].asInteger(), std::nullopt);
  EXPECT_EQ(a[2].asDouble(), 18446744073709551615.0);
  EXPECT_EQ(a[3].asInteger(), std::nullopt);
  EXPECT_EQ(a[3].asDouble(), 1.5);
  EXPECT_EQ(a[4].asInteger(), std::nullopt);
  EXPECT_EQ(a[4].asDouble(), 100);
  EXPECT_EQ(a[6].asInteger(), -7);
  // A negative zero, written or reached by underflow, stays one.
  EXPECT_TRUE(std::signbit(a[7].asDouble()));
  EXPECT_TRUE(std::signbit(a[8].asDouble()));
  EXPECT_EQ(toText(v, false),
            "[9223372036854775807,-9223372036854775808,18446744073709552000,1.5,100,0,-7,-0,-0]");
}

TEST(ParseTest, InvalidUtf8ReadsAsReplacementCharacter) {
  // The repair covers keys as well, so the entry is found under its repaired key. The two bad
  // bytes in the value give two replacement characters.
  EXPECT_EQ(parsed("{\"k\xFF\":\"a\xC0\x80z\"}").asObject().get("k\xEF\xBF\xBD")->asString(),
            "a\xEF\xBF\xBD\xEF\xBF\xBDz");
}

TEST(ParseTest, ErrorsLeaveOutputAlone) {
  // 1001 nested lists are one too many; the 1000 at the end of this test still parse.
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  const std::string bad[] = {
      "",      " ",      "{",           "{\"a\":1,}", "[1] 2",     "nul", "{'a':1}",
      "1e400", "-1e400", "\"\\ud800\"", "\"a\nb\"",   "{\"a\" 1}", deep,
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text.substr(0, 20));
    // Filled beforehand so that a parser writing into the output before it fails would be noticed.
    Value out("untouched");
    Status status = parse(text, &out);
    EXPECT_FALSE(status.ok());
    EXPECT_FALSE(status.message().empty());
    EXPECT_EQ(out, Value("untouched"));
  }
  Value out;
  Status status = parse("{\"a\":x}", &out);
  // Columns count from 1, so the "x" after the five characters {"a": is column 6.
  EXPECT_EQ(status.message().rfind("parse error at line 1, column 6", 0), 0u) << status.message();

  const std::string deepest = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_TRUE(parse(deepest, &out).ok());
}

TEST(ObjectTest, SetKeepsPlaceAndCopiesOwnTheirValues) {
  Object o;
  o.set("name", "cam");
  o.set("type", "lpr");
  o.set("name", "cam2");
  o.set("mac", "3c:22");
  EXPECT_EQ(o.keys(), (std::vector<std::string>{"name", "type", "mac"}));
  EXPECT_EQ(*o.get("name"), Value("cam2"));
  EXPECT_EQ(o.get("missing"), nullptr);
  EXPECT_EQ(o.size(), 3u);

  // The copy is changed in place through get(), which would show in the original if the two shared
  // their values.
  Object copy = o;
  *copy.get("type") = Value(Array{Value(1)});
  EXPECT_EQ(*o.get("type"), Value("lpr"));
  EXPECT_FALSE(copy == o);
}

TEST(ValueTest, NumbersCompareByIntegerOrDouble) {
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_EQ(Value(int64_t{9007199254740993}), Value(int64_t{9007199254740993}));
  // As doubles these two would be equal, since 2^53 + 1 rounds to 2^53. Two integers must
  // therefore be compared as integers.
  EXPECT_FALSE(Value(int64_t{9007199254740993}) == Value(int64_t{9007199254740992}));
  EXPECT_FALSE(Value(1) == Value("1"));
  EXPECT_FALSE(Value() == Value(false));
}

}  // namespace
}  // namespace act::json
