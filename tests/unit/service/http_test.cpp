/*
 * Checks the text-level helpers of the HTTP service: query and percent decoding, content sniffing
 * and target splitting, plus the formatter behind the log. Each test passes literal input to free
 * functions and compares the result, so no server, fixture or shared state is involved. Most work
 * through a table and print the input on failure.
 */
#include <gtest/gtest.h>

#include "platform/log.h"
#include "service/http.h"

namespace act {
namespace {

TEST(Http, QueryDecodingAndFirstValue) {
  Request r;
  // A plus decodes to a blank and %2b to a plus. The second a is ignored, and the undecodable %zz
  // leaves bad absent rather than empty, unlike flag and c.
  r.query = parseQuery("a=1+2&b=%41%2b&a=3&bad=%zz&flag&c=");
  EXPECT_EQ(r.param("a"), "1 2");
  EXPECT_EQ(r.param("b"), "A+");
  EXPECT_EQ(r.param("flag"), "");
  EXPECT_EQ(r.param("c"), "");
  EXPECT_FALSE(r.param("bad").has_value());
  EXPECT_FALSE(r.param("missing").has_value());
}

TEST(Http, SniffedContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"\n  <div class=x>", "text/html; charset=utf-8"},
      {"{\n\t\"a\": \"b\"\n}", "text/plain; charset=utf-8"},
      {"<option>1</option>", "text/plain; charset=utf-8"},
      {"\x01\x02", "application/octet-stream"},
  };
  for (const auto& [body, type] : cases) EXPECT_EQ(sniffContentType(body), type) << body;
}

TEST(Http, PercentEncodingRoundTrips) {
  const std::string text = "aZ09-_.~ /&=#%+\xc3\xa9";
  EXPECT_EQ(percentEncode(text, true), "aZ09-_.~+%2F%26%3D%23%25%2B%C3%A9");
  EXPECT_EQ(percentEncode(text, false), "aZ09-_.~%20%2F%26%3D%23%25%2B%C3%A9");
  // The literal plus in text is escaped as %2B in both modes, so one decoder setting can read back
  // either form of a blank.
  for (bool blankAsPlus : {true, false}) {
    std::string back;
    ASSERT_TRUE(percentDecode(percentEncode(text, blankAsPlus), true, &back));
    EXPECT_EQ(back, text);
  }
}

TEST(Http, TargetsOfBothForms) {
  const struct {
    const char* target;
    bool ok;
    const char* authority;
    const char* rest;
  } cases[] = {
      {"/menu?a=1", true, "", "/menu?a=1"},
      {"*", true, "", "*"},
      {"http://evil.example/menu?a=1", true, "evil.example", "/menu?a=1"},
      {"HTTPS://127.0.0.1:8095", true, "127.0.0.1:8095", "/"},
      {"http://[::1]:8095?x", true, "[::1]:8095", "?x"},
      {"ftp://host/x", false, "", ""},
      {"http:///x", false, "", ""},
      {"menu", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string_view authority, rest;
    EXPECT_EQ(splitTarget(c.target, &authority, &rest), c.ok) << c.target;
    if (!c.ok) continue;
    EXPECT_EQ(authority, c.authority) << c.target;
    EXPECT_EQ(rest, c.rest) << c.target;
  }
}

TEST(Log, FormatFillsVerbsInOrder) {
  const std::string ops[] = {"x", "42"};
  // %% takes no operand, so %v is the third verb and finds only two operands.
  EXPECT_EQ(formatText("a %s b %d c %% %v", ops, 2), "a x b 42 c % %!v(MISSING)");
  EXPECT_EQ(logText(Status::IoError("boom")), "boom");
  EXPECT_EQ(logText(5.5), "5.5");
}

}  // namespace
}  // namespace act
