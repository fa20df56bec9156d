/*
 * Checks which texts pass as a host with an optional port, how a refusal is worded and how an
 * accepted text becomes a URL. The tables pair forms at the limits, such as port 65535 accepted
 * and 65536 refused. httpUrl is tried on forms that checkHostPort accepts.
 */
#include "platform/host_port.h"

#include <gtest/gtest.h>

#include <string>

namespace act {
namespace {

// Parentheses matter: braces would make a string of two characters. This is the longest label
// accepted; one more "a" is refused below.
const std::string kLabel63(63, 'a');
// 4 labels of 63 and 3 dots: 255 characters; one label shorter by 2: 253.
const std::string kName253 = kLabel63 + "." + kLabel63 + "." + kLabel63 + "." + std::string(61, 'a');

TEST(HostPort, AcceptsAHostAndAnOptionalPortOnly) {
  const std::string accepted[] = {
      "10.0.0.2", "10.0.0.2:8080", "0.0.0.0", "255.255.255.255:65535", "127.0.0.1:1", "host:080",
      "camera-1.local", "lpr", "LPR-Cam.Example.COM:81", "1host", "a.b1", "x--y", kLabel63, kName253,
      "[::1]", "[::1]:81", "[fe80::1]", "[2001:db8::a:b]:8080", "[::ffff:10.0.0.1]", "::1", "fe80::1:80",
  };
  for (const std::string& text : accepted) EXPECT_TRUE(checkHostPort(text, "an address").ok()) << text;

  // The text with a NUL byte is built with its length, 7. Without it the string would end at the
  // NUL and be plain "host", which is accepted.
  const std::string refused[] = {
      // nothing, or more than a host and port
      "", ":80", "127.0.0.1:8095/druv6/open-relay?", "host/", "host?x", "host#x", "user@host", "user:pw@host",
      "http://host", "//host", "host:80/path", "10.0.0.2?x", "\\\\host",
      // blanks and control bytes
      " host", "host ", "a b", "host\t", "h\nost", "host\r\nX-A: b", std::string("host\0.x", 7), "host\x7f",
      // ports
      "host:", "host:0", "host:65536", "host:123456", "host:+80", "host:-1", "host:8a", "host:80:81", "host: 80",
      // IPv4 forms the resolver reads otherwise, or none at all
      "127.1", "2130706433", "0x7f000001", "0x7f.0.0.1", "010.0.0.1", "1.2.3.256", "1.2.3.4.5", "1.2.3",
      "999.1.1.1", "1.2.3.4.", "1..3.4",
      // names
      "-host", "host-", "a.-b", "a..b", ".host", "host.", "a_b", "h\xc3\xa9te", "'x'", "javascript:alert(1)",
      "10.0.0.2\"onmouseover=x", kLabel63 + "a", kName253 + "a",
      // IPv6
      "[::1", "::1]", "[]", "[::1]x", "[::1]:", "[::1]:0", "[fe80::1%eth0]", "[::g]", "[1.2.3.4]",
      "[::1]]", ":::", "[[::1]]",
  };
  for (const std::string& text : refused) EXPECT_FALSE(checkHostPort(text, "an address").ok()) << text;
}

TEST(HostPort, TheErrorQuotesTheTextInPrintableAsciiOnOneShortLine) {
  EXPECT_EQ(checkHostPort("a/b\r\n\t\x7f h\xc3\xa9\"", "a camera address").message(),
            "\"a/b\\x0d\\x0a\\x09\\x7f h\\xc3\\xa9\"\" is not a camera address (a host name or IP address with an "
            "optional port)");
  // The cut falls exactly after kHostPortShown characters, so none of "/tail" may appear.
  const std::string longText = std::string(kHostPortShown, 'a') + "/tail";
  EXPECT_EQ(checkHostPort(longText, "x").message(),
            "\"" + std::string(kHostPortShown, 'a') + "...\" is not x (a host name or IP address with an optional port)");
}

// An address such as fe80::1 is accepted without brackets, but in a URL its last group would read
// as a port. Brackets already there are not doubled.
TEST(HostPort, UrlBracketsABareIpv6Address) {
  EXPECT_EQ(httpUrl("10.0.0.2:8080", "/a.asp"), "http://10.0.0.2:8080/a.asp");
  EXPECT_EQ(httpUrl("camera", "/"), "http://camera/");
  EXPECT_EQ(httpUrl("[::1]:81", "/"), "http://[::1]:81/");
  EXPECT_EQ(httpUrl("fe80::1", "/"), "http://[fe80::1]/");
}

}  // namespace
}  // namespace act
