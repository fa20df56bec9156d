/*
 * Feeds fixed text to the query parser, the content type sniffer and the log formatter, and
 * compares what comes back with literal values.
 */
#include <gtest/gtest.h>

#include "platform/log.h"
#include "service/http.h"

namespace act {
namespace {

TEST(Http, QueryDecodingAndFirstValue) {
  Request r;
  // A bad escape drops its whole pair, so bad reads as missing, while flag without an equals sign
  // reads as present and empty.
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

TEST(Log, FormatFillsVerbsInOrder) {
  const std::string ops[] = {"x", "42"};
  // Three verbs meet two arguments; %% uses up none.
  EXPECT_EQ(formatText("a %s b %d c %% %v", ops, 2), "a x b 42 c % %!v(MISSING)");
  EXPECT_EQ(logText(Status::Error("boom")), "boom");
  EXPECT_EQ(logText(5.5), "5.5");
}

}  // namespace
}  // namespace act
