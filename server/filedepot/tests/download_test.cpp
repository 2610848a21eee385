// Downloads from the real program: headers and bytes, folder listings, the root page, the
// not-found answer, and every way of reaching outside the served folder.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "platform/toolbelt/uripath.h"
#include "server/filedepot/tests/depottree.h"

namespace fs = std::filesystem;
using namespace depottest;

namespace {

std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

class Downloads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree = new DepotTree();
    tree->writeSettings();
    std::string dl = tree->httproot + "/download";
    writeFile(dl + "/fw.bin", pattern(3000));
    writeFile(dl + "/empty.cfg", "");
    fs::create_directories(dl + "/models/x1");
    writeFile(dl + "/models/x1/image v2.img", pattern(5 * 1024 * 1024 + 17));
    writeFile(dl + "/models/.hidden", "h");
    writeFile(dl + "/models/<b>.cfg", "angle");
    // Links that lead out of the served folder, and one that stays inside.
    fs::create_directory_symlink(tree->dir + "/conf", dl + "/outside");
    fs::create_symlink(tree->dir + "/conf/server.ini", dl + "/server-link.ini");
    fs::create_symlink(dl + "/fw.bin", dl + "/fw-link.bin");
    fs::create_directories(tree->httproot + "/download/%2e%2e/conf");
    // Names as operators give them: spaces, '#', '%', brackets and UTF-8 ("Büro 配置").
    writeFile(dl + "/Office WiFi #2.cfg", "wifi");
    writeFile(dl + "/fw v2 (beta)", "beta");
    writeFile(dl + "/100%.cfg", "percent");
    writeFile(dl + "/%41.cfg", "literal");
    writeFile(dl + "/A.cfg", "decoded");
    writeFile(dl + "/what?x=1.cfg", "query");
    writeFile(dl + "/B\xC3\xBCro \xE9\x85\x8D\xE7\xBD\xAE.cfg", "utf-8");
    ASSERT_TRUE(tree->start());
  }
  static void TearDownTestSuite() {
    delete tree;
    tree = nullptr;
  }
  static DepotTree* tree;
};
DepotTree* Downloads::tree = nullptr;

struct FileCase {
  const char* path;
  const char* local;        // under httproot
  const char* disposition;  // Content-Disposition
};

}  // namespace

TEST_F(Downloads, FilesComeWithTheirHeadersAndExactBytes) {
  for (const FileCase& c :
       {FileCase{"/download/fw.bin", "/download/fw.bin", "attachment; filename=\"fw.bin\""},
        FileCase{"/download/empty.cfg", "/download/empty.cfg", "attachment; filename=\"empty.cfg\""},
        FileCase{"/download/models/x1/image%20v2.img", "/download/models/x1/image v2.img",
                 "attachment; filename=\"image v2.img\""},
        FileCase{"/download/fw-link.bin", "/download/fw.bin", "attachment; filename=\"fw-link.bin\""},
        // RFC 6266: beyond ASCII the quoted name is a stand-in, the whole name goes in filename*.
        FileCase{"/download/B%C3%BCro%20%E9%85%8D%E7%BD%AE.cfg", "/download/B\xC3\xBCro \xE9\x85\x8D\xE7\xBD\xAE.cfg",
                 "attachment; filename=\"B_ro __.cfg\"; filename*=UTF-8''B%C3%BCro%20%E9%85%8D%E7%BD%AE.cfg"}}) {
    SCOPED_TRACE(c.path);
    std::string expected = readFile(tree->httproot + c.local);
    Reply r = get(tree->port, c.path);
    ASSERT_EQ(r.result, CURLE_OK);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "application/octet-stream");
    EXPECT_EQ(r.headers["content-length"], std::to_string(expected.size()));
    EXPECT_EQ(r.headers["accept-ranges"], "bytes");
    EXPECT_EQ(r.headers["content-disposition"], c.disposition);
    EXPECT_TRUE(r.body == expected) << "body of " << r.body.size() << " bytes differs";
  }
}

TEST_F(Downloads, AFolderIsListedAsHtmlWithoutHiddenEntries) {
  Reply r = get(tree->port, "/download/models/");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "text/html");
  EXPECT_EQ(r.body.rfind("<html><head><title>HTTP FILE Server</title></head><body><h1>Welcome to the HTTP file "
                         "server</h1><ul><li><a href=\"/download/\">return</a></li><tr>",
                         0),
            0u)
      << r.body;
  EXPECT_NE(r.body.find("<li><td><a href=\"/download/models/x1\">x1</a></td><td>dir</td></li>"), std::string::npos);
  // A name that holds markup is shown as text and linked percent-encoded.
  EXPECT_NE(r.body.find("<a href=\"/download/models/%3Cb%3E.cfg\">&lt;b&gt;.cfg</a></td><td>5</td></li>"),
            std::string::npos)
      << r.body;
  EXPECT_EQ(r.body.find("hidden"), std::string::npos);
  EXPECT_NE(r.body.find("</tr></ul></body></html>"), std::string::npos);
  // Nothing is left behind in the served folder.
  for (const auto& e : fs::directory_iterator(tree->httproot)) EXPECT_TRUE(e.is_directory()) << e.path();

  Reply top = get(tree->port, "/download/");
  ASSERT_EQ(top.status, 200);
  EXPECT_EQ(top.body.find("return"), std::string::npos);
  EXPECT_NE(top.body.find("<a href=\"/download/fw.bin\">fw.bin</a></td><td>3000</td>"), std::string::npos);
}

TEST_F(Downloads, RootPageAndNotFound) {
  Reply root = get(tree->port, "/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body,
            "<html><head><title>HTTP FILE Server</title></head><body><h1>Welcome to the HTTP file server</h1><ul><li><a "
            "href=\"/download\">download</a></li><li><a href=\"/upload\">upload</a></li></ul></body></html>");
  for (const char* path : {"/nothing", "/download/nothing.bin", "/download"}) {
    Reply r = get(tree->port, path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, std::string("Resource \"") + path + "\" not found");
  }
  Reply longName = get(tree->port, "/nothing/" + std::string(600, 'a'));
  EXPECT_EQ(longName.status, 404);
  EXPECT_EQ(longName.body.size(), 511u);
}

TEST_F(Downloads, NothingOutsideTheServedFolderIsRead) {
  const char* attempts[] = {
      "/download/../conf/server.ini",
      "/download/%2e%2e/conf/server.ini",
      "/download/%2E%2E/%2E%2E/conf/server.ini",
      "/download/..%2fconf%2fserver.ini",
      "/download/%2e%2e%2f%2e%2e%2fconf%2fserver.ini",
      "/download/%252e%252e/conf/server.ini",
      "/download/%252e%252e%252fconf%252fserver.ini",
      "/download/..%5cconf%5cserver.ini",
      "/download/..\\conf\\server.ini",
      "/download/C:/conf/server.ini",
      "/download/models/../../../conf/server.ini",
      "/download/outside/server.ini",
      "/download/outside/",
      "/download/server-link.ini",
      "/upload/../conf/server.ini",
  };
  for (const char* path : attempts) {
    SCOPED_TRACE(path);
    Reply r = get(tree->port, path);
    ASSERT_EQ(r.result, CURLE_OK);
    if (std::string(path).rfind("/upload/", 0) == 0) {
      EXPECT_EQ(r.status, 405);  // uploads are never read
    } else {
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(r.body.rfind("Resource \"", 0), 0u) << r.body;
    }
    EXPECT_EQ(r.body.find("secret-of-the-server"), std::string::npos);
  }
  Reply tooLong = get(tree->port, "/download/" + std::string(250, 'a'));
  EXPECT_EQ(tooLong.status, 404);
}

// Every name is reached by its encoded path, which is decoded once: "%2541" names the file "%41",
// "%41" the file "A".
TEST_F(Downloads, EncodedNamesReachTheirFilesDecodedOnce) {
  struct Case {
    std::string path;
    const char* body;
  } cases[] = {
      {"/download/Office%20WiFi%20%232.cfg", "wifi"},
      {"/download/fw%20v2%20%28beta%29", "beta"},
      {"/download/100%25.cfg", "percent"},
      {"/download/%2541.cfg", "literal"},
      {"/download/%41.cfg", "decoded"},
      {"/download/what%3Fx%3D1.cfg", "query"},  // an encoded '?' is part of the name, not a query
      {"/download/B%C3%BCro%20%E9%85%8D%E7%BD%AE.cfg", "utf-8"},
      {"/download/" + toolbelt::encodePathSegment("B\xC3\xBCro \xE9\x85\x8D\xE7\xBD\xAE.cfg"), "utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Reply r = get(tree->port, c.path);
    ASSERT_EQ(r.result, CURLE_OK);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
  }
  // The name cut at '#' (a fragment the URL parser kept for itself) is no file.
  EXPECT_EQ(get(tree->port, "/download/Office%20WiFi%20").status, 404);
  // The listing links each name by the same encoding.
  Reply listing = get(tree->port, "/download/");
  EXPECT_NE(listing.body.find("<a href=\"/download/Office%20WiFi%20%232.cfg\">Office WiFi #2.cfg</a>"),
            std::string::npos)
      << listing.body;
  EXPECT_NE(listing.body.find("<a href=\"/download/100%25.cfg\">100%.cfg</a>"), std::string::npos);
}

// Every file goes with a strong ETag and its Last-Modified, and the preconditions of a request are
// evaluated in RFC 9110's order: a failed If-Match or If-Unmodified-Since is 412, a current copy
// (If-None-Match, If-Modified-Since) 304; an If-Range that does not hold gets the whole file.
TEST_F(Downloads, ValidatorsAndPreconditionsTellWhetherTheFileChanged) {
  const std::string path = tree->httproot + "/download/old.bin", fw = pattern(3000);
  writeFile(path, fw);
  // Changed long ago, so that its date is a strong validator as well.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  Reply first = get(tree->port, "/download/old.bin");
  ASSERT_EQ(first.status, 200);
  const std::string etag = first.headers["etag"], date = first.headers["last-modified"];
  ASSERT_EQ(etag.front(), '"');  // strong: no W/
  ASSERT_EQ(etag.back(), '"');
  ASSERT_EQ(date.size(), 29u) << date;  // "Sun, 06 Nov 1994 08:49:37 GMT"
  const std::string y1990 = "Mon, 01 Jan 1990 00:00:00 GMT", y2990 = "Mon, 01 Jan 2990 00:00:00 GMT";
  // Yesterday in the two obsolete forms a recipient reads too: after the file's change, before now.
  const std::time_t yesterday = std::time(nullptr) - 24 * 3600;
  struct tm day {};
  gmtime_r(&yesterday, &day);
  char rfc850[64], asctimeForm[64];
  std::strftime(rfc850, sizeof rfc850, "%A, %d-%b-%y %H:%M:%S GMT", &day);
  std::strftime(asctimeForm, sizeof asctimeForm, "%a %b %e %H:%M:%S %Y", &day);
  struct Case {
    const char* name;
    std::string method;
    std::vector<std::string> headers;
    long status;
    std::string body;
  } cases[] = {
      {"If-Match another tag", "GET", {"If-Match: \"nope\""}, 412, ""},
      {"If-Match the tag", "GET", {"If-Match: \"x\", " + etag}, 200, fw},
      {"If-Match *", "GET", {"If-Match: *"}, 200, fw},
      {"If-Match the weak tag: compared strongly", "GET", {"If-Match: W/" + etag}, 412, ""},
      {"If-Match not a tag", "GET", {"If-Match: nope"}, 412, ""},
      {"If-Unmodified-Since 1990", "GET", {"If-Unmodified-Since: " + y1990}, 412, ""},
      {"If-Unmodified-Since 2990", "GET", {"If-Unmodified-Since: " + y2990}, 200, fw},
      {"If-Unmodified-Since no date: ignored", "GET", {"If-Unmodified-Since: yesterday"}, 200, fw},
      {"If-Match over If-Unmodified-Since", "GET", {"If-Match: " + etag, "If-Unmodified-Since: " + y1990}, 200, fw},
      {"If-None-Match *", "GET", {"If-None-Match: *"}, 304, ""},
      {"If-None-Match the tag", "GET", {"If-None-Match: " + etag}, 304, ""},
      {"If-None-Match the weak tag: compared weakly", "HEAD", {"If-None-Match: W/" + etag}, 304, ""},
      {"If-None-Match another tag", "GET", {"If-None-Match: \"old\""}, 200, fw},
      {"If-Modified-Since its date", "GET", {"If-Modified-Since: " + date}, 304, ""},
      {"If-Modified-Since 1990", "GET", {"If-Modified-Since: " + y1990}, 200, fw},
      {"If-Modified-Since in RFC 850 form", "GET", {std::string("If-Modified-Since: ") + rfc850}, 304, ""},
      {"If-Modified-Since in asctime form", "GET", {std::string("If-Modified-Since: ") + asctimeForm}, 304, ""},
      {"If-None-Match over If-Modified-Since", "GET", {"If-None-Match: \"old\"", "If-Modified-Since: " + date}, 200, fw},
      {"If-Match before If-None-Match", "GET", {"If-Match: \"nope\"", "If-None-Match: *"}, 412, ""},
      {"If-None-Match * of an upload", "POST", {"If-None-Match: *"}, 412, ""},
      {"If-Range the tag", "GET", {"Range: bytes=100-199", "If-Range: " + etag}, 206, fw.substr(100, 100)},
      {"If-Range the weak tag", "GET", {"Range: bytes=100-199", "If-Range: W/" + etag}, 200, fw},
      {"If-Range its date", "GET", {"Range: bytes=100-199", "If-Range: " + date}, 206, fw.substr(100, 100)},
      {"If-Range another date", "GET", {"Range: bytes=100-199", "If-Range: " + y1990}, 200, fw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request r;
    r.method = c.method;
    r.path = "/download/old.bin";
    r.headers = c.headers;
    Reply reply = send(tree->port, r);
    ASSERT_EQ(reply.result, CURLE_OK);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.body == (c.method == "HEAD" ? "" : c.body)) << reply.body.size() << " bytes";
    if (c.status == 304 || c.status / 100 == 2) {
      EXPECT_EQ(reply.headers["etag"], etag);
      EXPECT_EQ(reply.headers["last-modified"], date);
    }
  }
  // A new file of the same name and size is another file: a resumed download starts again.
  writeFile(path + ".new", pattern(3000).replace(0, 1, "#"));
  fs::rename(path + ".new", path);
  Request resume;
  resume.path = "/download/old.bin";
  resume.headers = {"Range: bytes=100-199", "If-Range: " + etag};
  Reply again = send(tree->port, resume);
  EXPECT_EQ(again.status, 200);
  EXPECT_NE(again.headers["etag"], etag);
  EXPECT_EQ(again.body.substr(0, 1), "#");
}

// A resumed download asks for a byte range: one range is sent 206 with its Content-Range, one that
// lies beyond the file 416 with the file's length; several ranges, a malformed one and one under
// If-Range get the whole file. HEAD gets the head GET would get.
TEST_F(Downloads, ASingleByteRangeIsServedPartially) {
  const std::string fw = readFile(tree->httproot + "/download/fw.bin");  // 3000 bytes
  const std::string big = readFile(tree->httproot + "/download/models/x1/image v2.img");
  const std::string bigSize = std::to_string(big.size());
  const std::string beyond = "The requested range lies beyond the file";
  struct Case {
    const char* method;
    const char* path;
    std::vector<std::string> headers;
    long status;
    std::string contentRange;  // "" when none is sent
    std::string body;
  } cases[] = {
      {"GET", "/download/fw.bin", {"Range: bytes=100-199"}, 206, "bytes 100-199/3000", fw.substr(100, 100)},
      {"GET", "/download/fw.bin", {"Range: bytes=2900-"}, 206, "bytes 2900-2999/3000", fw.substr(2900)},
      {"GET", "/download/fw.bin", {"Range: bytes=-10"}, 206, "bytes 2990-2999/3000", fw.substr(2990)},
      {"GET", "/download/fw.bin", {"Range: bytes=0-0"}, 206, "bytes 0-0/3000", fw.substr(0, 1)},
      {"GET", "/download/fw.bin", {"Range: bytes=2000-9999"}, 206, "bytes 2000-2999/3000", fw.substr(2000)},
      {"GET", "/download/models/x1/image%20v2.img", {"Range: bytes=5000000-"}, 206,
       "bytes 5000000-" + std::to_string(big.size() - 1) + "/" + bigSize, big.substr(5000000)},
      {"GET", "/download/fw.bin", {"Range: bytes=3000-"}, 416, "bytes */3000", beyond},
      {"GET", "/download/fw.bin", {"Range: bytes=-0"}, 416, "bytes */3000", beyond},
      {"GET", "/download/empty.cfg", {"Range: bytes=0-"}, 416, "bytes */0", beyond},
      {"GET", "/download/fw.bin", {"Range: bytes=0-9,20-29"}, 200, "", fw},
      {"GET", "/download/fw.bin", {"Range: bytes=199-100"}, 200, "", fw},
      {"GET", "/download/fw.bin", {"Range: lines=1-2"}, 200, "", fw},
      {"GET", "/download/fw.bin", {"Range: bytes=100-199", "If-Range: \"v1\""}, 200, "", fw},
      {"HEAD", "/download/fw.bin", {"Range: bytes=100-199"}, 206, "bytes 100-199/3000", ""},
      {"HEAD", "/download/fw.bin", {"Range: bytes=5000-"}, 416, "bytes */3000", ""},
      {"HEAD", "/download/fw.bin", {}, 200, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + (c.headers.empty() ? "" : c.headers[0]));
    Request r;
    r.method = c.method;
    r.path = c.path;
    r.headers = c.headers;
    Reply reply = send(tree->port, r);
    ASSERT_EQ(reply.result, CURLE_OK);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.headers["accept-ranges"], "bytes");
    EXPECT_EQ(reply.headers.count("content-range") ? reply.headers["content-range"] : "", c.contentRange);
    EXPECT_TRUE(reply.body == c.body) << reply.body.size() << " bytes instead of " << c.body.size();
    if (c.status == 206) {
      const std::string shown = c.contentRange.substr(6, c.contentRange.find('/') - 6);
      const auto dash = shown.find('-');
      const auto length = std::stoull(shown.substr(dash + 1)) - std::stoull(shown.substr(0, dash)) + 1;
      EXPECT_EQ(reply.headers["content-length"], std::to_string(length));
    } else if (c.status == 200) {
      EXPECT_EQ(reply.headers["content-length"], "3000");
    }
  }
}
