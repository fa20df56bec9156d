/*
 * Feeds multipart forms to UploadReader and checks which file parts end up on disk, with what
 * content and for how long. A reader takes the form in pieces through feed, finish tells whether
 * it was well formed, and files lists what was stored. The fixture points TMPDIR at a folder of
 * its own, so a test can count what a reader leaves there. The last test calls
 * parseContentDisposition directly and needs no folder.
 */
#include "service/upload_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/file_util.h"
#include "testing/temp_workdir.h"

namespace act {
namespace {

// The boundary here must match the --XyZ delimiters that part and the tests write.
constexpr char kType[] = "multipart/form-data; boundary=XyZ";

// The temporary files of the tests go to a folder of their own.
class UploadReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string before setenv, which may invalidate the pointer getenv returned. Empty
    // stands for a variable that was not set.
    previous_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (previous_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", previous_.c_str(), 1);
    }
  }

 private:
  // Private to the fixture: the tests reach the folder through temp_directory_path(), which reads
  // TMPDIR just as other code does.
  testing::TempDir tmp_;
  std::string previous_;
};

// The final line end belongs to the next delimiter and not to the content. Parts can therefore be
// joined directly, and a form is complete once --XyZ-- is added.
std::string part(const std::string& disposition, const std::string& content) {
  return "--XyZ\r\nContent-Disposition: " + disposition + "\r\nContent-Type: application/octet-stream\r\n\r\n" +
         content + "\r\n";
}

std::string contentOf(const UploadedFile& file) {
  std::string text;
  EXPECT_TRUE(readWholeFile(file.path, &text).ok()) << file.path;
  return text;
}

TEST_F(UploadReaderTest, StoresFilePartsWhateverThePieces) {
  // The content holds what looks like a delimiter but is not one.
  const std::string content = "DRUV6 1.2.3\r\n--Xy\r\nx--XyZ--\r\n\r\n--X";
  // Preamble and epilogue lie outside the delimiters and are ignored. The note part has no
  // filename, so it must not appear among the files.
  const std::string form = "preamble\r\n" + part("form-data; name=\"note\"", "text") +
                           part("form-data; name=\"firmware\"; filename=\"DRUV6_V1.2.3.bin\"", content) +
                           "--XyZ--\r\nepilogue";
  // Step 1 cuts each delimiter and each look-alike at every position, so the reader has to hold
  // back a partial match and write it out if it turns out to be content.
  for (size_t step : {size_t{1}, size_t{2}, size_t{5}, size_t{64}, form.size()}) {
    UploadReader reader(kType, 1 << 20, "firmware");
    for (size_t at = 0; at < form.size(); at += step) reader.feed(std::string_view(form).substr(at, step));
    ASSERT_TRUE(reader.finish()) << step;
    ASSERT_EQ(reader.files().size(), 1u) << step;
    const UploadedFile& file = reader.files()[0];
    EXPECT_EQ(file.field, "firmware");
    EXPECT_EQ(file.filename, "DRUV6_V1.2.3.bin");
    EXPECT_EQ(contentOf(file), content) << step;
  }
}

// A form that is not complete and well formed leaves nothing behind, even if a file part had
// already begun when the fault showed.
TEST_F(UploadReaderTest, MalformedFormsKeepNoFile) {
  const std::string file = part("form-data; name=\"firmware\"; filename=\"f.bin\"", "x");
  const struct {
    const char* what;
    std::string type;
    std::string body;
  } cases[] = {
      {"no boundary", "multipart/form-data", file + "--XyZ--\r\n"},
      {"not multipart", "text/plain; boundary=XyZ", file + "--XyZ--\r\n"},
      {"other boundary", "multipart/form-data; boundary=Other", file + "--XyZ--\r\n"},
      {"no closing delimiter", kType, file},
      {"cut in a part head", kType, "--XyZ\r\nContent-Disposition: form-data; name=\"firm"},
      {"part head over 8 KiB", kType, "--XyZ\r\nX-Big: " + std::string(9000, 'h') + "\r\n\r\nx\r\n--XyZ--\r\n"},
  };
  for (const auto& c : cases) {
    UploadReader reader(c.type, 1 << 20, "firmware");
    reader.feed(c.body);
    EXPECT_FALSE(reader.finish()) << c.what;
    EXPECT_TRUE(reader.files().empty()) << c.what;
    // The reader is still alive here, so its file must be gone by the end of finish and not only
    // with the destructor.
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::temp_directory_path())) << c.what;
  }
}

TEST_F(UploadReaderTest, OverTheCapKeepsNothingAndFilesGoWithTheReader) {
  std::string kept;
  {
    // The cap covers the whole form and not just the wanted file: the first part takes 112 of the
    // 200 bytes, and the second, of an unwanted field, brings the total past it.
    UploadReader reader(kType, 200, "a");
    reader.feed(part("form-data; name=\"a\"; filename=\"a\"", "12345"));
    // No delimiter has followed yet, so files() lists a file whose end is still unknown.
    ASSERT_EQ(reader.files().size(), 1u);
    kept = reader.files()[0].path;
    EXPECT_EQ(access(kept.c_str(), F_OK), 0);
    reader.feed(part("form-data; name=\"b\"; filename=\"b\"", std::string(150, 'x')) + "--XyZ--\r\n");
    // finish speaks only of the form's syntax. Callers must ask overCap as well, or an oversized
    // form looks like one without files.
    EXPECT_TRUE(reader.finish());
    EXPECT_TRUE(reader.overCap());
    EXPECT_TRUE(reader.files().empty());
    EXPECT_NE(access(kept.c_str(), F_OK), 0);  // removed at once
  }
  {
    UploadReader reader(kType, 1 << 20, "a");
    reader.feed(part("form-data; name=\"a\"; filename=\"a\"", "1") + "--XyZ--\r\n");
    ASSERT_TRUE(reader.finish());
    // The path is copied because the reader and its list end with this block, and the file with
    // them. A caller that wants to keep the file must move or copy it before then.
    kept = reader.files()[0].path;
    EXPECT_EQ(contentOf(reader.files()[0]), "1");
  }
  EXPECT_NE(access(kept.c_str(), F_OK), 0);
}

// Only the first file of the wanted field reaches the disk: a form of many
// parts makes no more files, and its part heads count against the cap.
TEST_F(UploadReaderTest, OneFileOfItsFieldAndHeadsCounted) {
  std::string form;
  for (int i = 0; i < 1000; ++i) form += part("form-data; name=\"other\"; filename=\"o\"", "");
  form += part("form-data; name=\"firmware\"; filename=\"f1.bin\"", "first");
  form += part("form-data; name=\"firmware\"; filename=\"f2.bin\"", "second") + "--XyZ--\r\n";
  UploadReader reader(kType, 1 << 20, "firmware");
  reader.feed(form);
  ASSERT_TRUE(reader.finish());
  ASSERT_EQ(reader.files().size(), 1u);
  EXPECT_EQ(reader.files()[0].filename, "f1.bin");
  EXPECT_EQ(contentOf(reader.files()[0]), "first");
  // Counts the entries of the temporary folder while the reader lives: neither the 1000 other
  // parts nor f2.bin made a file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::temp_directory_path()),
                          std::filesystem::directory_iterator()),
            1);

  // The same form as above. Its contents add up to 11 bytes, first and second, so only the
  // delimiters and part heads can exceed 50000.
  UploadReader heads(kType, 50000, "firmware");
  heads.feed(form);
  heads.finish();
  EXPECT_TRUE(heads.overCap()) << "1000 empty parts are still some 70 KB of heads";
}

// A value ends at a quote followed by a semicolon or the end of the line, so name="a"b" gives a"b.
// A missing filename is accepted and stays empty; a missing closing quote is refused, so a name
// cut short is not taken for a whole one.
TEST(UploadReader, ContentDisposition) {
  const struct {
    const char* line;
    bool ok;
    const char* name;
    const char* filename;
  } cases[] = {
      {"Content-Disposition: form-data; name=\"firmware\"; filename=\"a.bin\"", true, "firmware", "a.bin"},
      {"content-disposition:form-data;name=\"x\"", true, "x", ""},
      {"Content-Disposition: form-data; name=\"a\"b\"; filename=\"c\"d\"  ", true, "a\"b", "c\"d"},
      {"Content-Disposition: form-data; name=\"f\"; filename=\"DRUV6_V1.bin", false, "", ""},  // no closing quote
      {"Content-Disposition: attachment; name=\"f\"", false, "", ""},
      {"Content-Type: text/plain", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string name, filename;
    EXPECT_EQ(parseContentDisposition(c.line, &name, &filename), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(name, c.name) << c.line;
    EXPECT_EQ(filename, c.filename) << c.line;
  }
}

}  // namespace
}  // namespace act
