/*
 * Checks how a request URL is split into scheme, host, port and path, and which texts are refused.
 * The accepted forms show what is filled in or dropped, the refused ones yield no result at all,
 * and the last test turns a result back into text.
 */
#include <gtest/gtest.h>

#include "platform/toolbelt/requesturl.h"

namespace {

using toolbelt::readRequestUrl;

// A missing or empty port becomes 80 or 443 by the scheme, and a missing path becomes "/", also in
// front of a bare query: "?id=1" gives "/?id=1". IPv6 hosts lose their brackets, and the fragment
// is dropped.
TEST(RequestUrl, SchemeHostPortAndPathOfWhatCpesReport) {
  struct Case {
    const char* url;
    bool secure;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"http://192.168.1.2:7547/cwmp", false, "192.168.1.2", 7547, "/cwmp"},
      {"http://192.0.2.7/cr", false, "192.0.2.7", 80, "/cr"},
      {"https://192.0.2.7/cr", true, "192.0.2.7", 443, "/cr"},
      {"HTTP://192.0.2.7:7547", false, "192.0.2.7", 7547, "/"},
      {"http://192.0.2.7:/cr", false, "192.0.2.7", 80, "/cr"},
      {"http://[2001:db8::7]:7547/", false, "2001:db8::7", 7547, "/"},
      {"http://[2001:db8::7]/cr", false, "2001:db8::7", 80, "/cr"},
      {"https://[::ffff:192.0.2.9]:30005/a/b", true, "::ffff:192.0.2.9", 30005, "/a/b"},
      {"http://cpe-7.example.net:8080/cr?id=1#x", false, "cpe-7.example.net", 8080, "/cr?id=1"},
      {"http://192.0.2.7?id=1", false, "192.0.2.7", 80, "/?id=1"},
  };
  for (const Case& c : cases) {
    auto u = readRequestUrl(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(u->secure, c.secure) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->path, c.path) << c.url;
  }
}

// Ports outside 1 to 65535, IPv6 hosts without brackets, user names, blanks and control characters
// all refuse the whole URL; the line break would otherwise let a path carry a header line of its
// own.
TEST(RequestUrl, AnythingElseIsNotRead) {
  for (const char* url : {"", "192.168.1.2:7547/x", "ftp://192.0.2.7/", "file:///etc/passwd", "http://", "http:///cr",
                          "http://:7547/cr", "http://h:99999999/x", "http://h:0/x", "http://h:65536/x", "http://h:80a/",
                          "http://2001:db8::7/", "http://[2001:db8::7/", "http://[2001:db8::7]x/", "http://[zz::1]/",
                          "http://[fe80::1%25eth0]/", "http://user:pw@192.0.2.7/", "http://192.0.2.7/a b",
                          "http://192.0.2.7/\r\nHost: x", "http://h\x01/"})
    EXPECT_FALSE(readRequestUrl(url)) << url;
}

TEST(RequestUrl, PlainFormReadsBackTheSame) {
  for (const char* url : {"http://192.0.2.7:80/cr", "https://[2001:db8::7]:7547/", "http://cpe.example:8080/a?b"}) {
    auto u = readRequestUrl(url);
    ASSERT_TRUE(u) << url;
    EXPECT_EQ(u->text(), url);
  }
  // The text names the port even when it is the default, so this URL gains ":80".
  EXPECT_EQ(readRequestUrl("http://[2001:db8::7]/cr")->text(), "http://[2001:db8::7]:80/cr");
}

}  // namespace
