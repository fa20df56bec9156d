/*
 * Loads a folder of mustache files into a TemplateSet and compares whole rendered pages, so that
 * escaping, includes and block removal are checked together. Each test writes its files into the
 * fixture's temporary folder first, then calls load(), then render() with a file name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "service/templates.h"
#include "testing/temp_workdir.h"

namespace act {
namespace {

namespace fs = std::filesystem;

class TemplatesTest : public ::testing::Test {
 protected:
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before a
  // test calls load().
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  testing::TempDir tmp_;
  // Declared after tmp_ because members are initialised in declaration order.
  const fs::path dir_ = tmp_.path();
};

TEST_F(TemplatesTest, FilesBlocksAndIncludes) {
  write("shell.html", "{{!define top}}<h1>{{Title}}</h1>{{!end}}rest");
  write("page.html", "{{> top}}<p>{{Body}}</p>");
  TemplateSet set;
  ASSERT_TRUE(set.load(dir_.string()).ok());
  EXPECT_TRUE(set.has("top"));
  kainjow::mustache::data d;
  d.set("Title", "a<b");
  d.set("Body", "\"x\" & 'y'");
  std::string out;
  ASSERT_TRUE(set.render("page.html", d, &out).ok());
  EXPECT_EQ(out, "<h1>a&lt;b</h1><p>&quot;x&quot; &amp; &apos;y&apos;</p>");
  // The block leaves nothing where it is defined, and the result replaces the earlier text in out.
  ASSERT_TRUE(set.render("shell.html", d, &out).ok());
  EXPECT_EQ(out, "rest");
  EXPECT_FALSE(set.render("missing", d, &out).ok());
}

TEST_F(TemplatesTest, BytesThatAreNoUtf8BecomeReplacementCharacters) {
  write("page.html", "<p>{{Name}}</p>");
  TemplateSet set;
  ASSERT_TRUE(set.load(dir_.string()).ok());
  // Each byte outside a valid sequence gives one U+FFFD (ef bf bd), so the surrogate's three bytes
  // give three.
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7"},  // kept
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xc3<", "\xef\xbf\xbd&lt;"},             // a sequence cut short by markup
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},  // an overlong "/"
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"end\xe2\x82", "end\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& [value, shown] : cases) {
    kainjow::mustache::data d;
    d.set("Name", value);
    std::string out;
    ASSERT_TRUE(set.render("page.html", d, &out).ok());
    EXPECT_EQ(out, "<p>" + shown + "</p>") << value;
  }
}

TEST_F(TemplatesTest, LoadErrors) {
  TemplateSet set;
  EXPECT_FALSE(set.load((dir_ / "absent").string()).ok());
  EXPECT_FALSE(set.load(dir_.string()).ok()) << "an empty folder is an error";
  write("bad.html", "{{#open}} never closed");
  EXPECT_FALSE(set.load(dir_.string()).ok());
  // Opening the file again truncates it, so the unknown include is the only error left.
  write("bad.html", "{{> nowhere}}");
  EXPECT_FALSE(set.load(dir_.string()).ok());
}

}  // namespace
}  // namespace act
