// Downloads from the real program: headers and bytes, folder listings, the root page, the
// not-found answer, and every way of reaching outside the served folder.
#include <gtest/gtest.h>

#include <filesystem>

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
  const char* disposition;  // the file name in Content-Disposition
};

}  // namespace

TEST_F(Downloads, FilesComeWithTheirHeadersAndExactBytes) {
  for (const FileCase& c : {FileCase{"/download/fw.bin", "/download/fw.bin", "fw.bin"},
                            FileCase{"/download/empty.cfg", "/download/empty.cfg", "empty.cfg"},
                            FileCase{"/download/models/x1/image%20v2.img", "/download/models/x1/image v2.img",
                                     "image v2.img"},
                            FileCase{"/download/fw-link.bin", "/download/fw.bin", "fw-link.bin"}}) {
    SCOPED_TRACE(c.path);
    std::string expected = readFile(tree->httproot + c.local);
    Reply r = get(tree->port, c.path);
    ASSERT_EQ(r.result, CURLE_OK);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "application/octet-stream");
    EXPECT_EQ(r.headers["content-length"], std::to_string(expected.size()));
    EXPECT_EQ(r.headers["accept-ranges"], "bytes");
    EXPECT_EQ(r.headers["content-disposition"], std::string("attachment; filename=\"") + c.disposition + "\";");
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
