#include <gtest/gtest.h>

#include <cerrno>

#include "platform/ascii_case.h"
#include "platform/system_error.h"

namespace act {
namespace {

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  // UTF-8 bytes pass unchanged whatever the locale: "Ä" is \xc3\x84.
  EXPECT_EQ(toLowerAscii("Jetson_ORIN-NX \xc3\x84@[`{"), "jetson_orin-nx \xc3\x84@[`{");
  EXPECT_EQ(toUpperAscii("tarn-pn 12ab \xc3\xa4"), "TARN-PN 12AB \xc3\xa4");
  EXPECT_TRUE(equalsIgnoringCase("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equalsIgnoringCase("\xc3\x84", "\xc3\xa4"));
  EXPECT_TRUE(startsWithIgnoringCase("Multipart/Form-Data; boundary=x", "multipart/form-data"));
  EXPECT_FALSE(startsWithIgnoringCase("multi", "multipart"));
  // Bytes above 0x7f order after every ASCII letter, as unsigned bytes do.
  EXPECT_TRUE(lessIgnoringCase("Zeta", "\xc3\xa4"));
  EXPECT_TRUE(lessIgnoringCase("alpha", "BETA"));
  EXPECT_FALSE(lessIgnoringCase("BETA", "beta"));
}

TEST(SystemError, OpPathAndReasonInEitherCase) {
  EXPECT_EQ(systemError("open", "product/x.zip", ENOENT).message(), "open product/x.zip: No such file or directory");
  EXPECT_EQ(systemError("open", "config.json", ENOENT, ReasonCase::lowerFirst).message(),
            "open config.json: no such file or directory");
  EXPECT_FALSE(systemError("write", "f", ENOSPC).ok());
}

}  // namespace
}  // namespace act
