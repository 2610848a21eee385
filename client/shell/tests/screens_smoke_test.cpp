// client_screens drawing one form per language offscreen: the pictures are written, of the window's
// size, and the list of the forms drawn names the main window.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/testenv.h"

namespace {

// Width and height from a PNG file's header; 0 when it is no PNG.
std::pair<int, int> pngSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char h[24] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h) || h[1] != 'P' || h[2] != 'N' || h[3] != 'G') return {0, 0};
  auto be = [&](int at) { return (h[at] << 24) | (h[at + 1] << 16) | (h[at + 2] << 8) | h[at + 3]; };
  return {be(16), be(20)};
}

TEST(ClientScreens, OneFormPerLanguageIsDrawn) {
  const std::string out = qarv::test::makeTempDir("screens");
  const std::string command = "cd " + qarv::test::root() + "/bin && QT_QPA_PLATFORM=offscreen QARV_SCREENS_ONE=1 "
                              "./client_screens " + out + " >/dev/null 2>" + out + "/err.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::ifstream(out + "/err.txt").rdbuf();
  for (const char* lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    EXPECT_EQ(pngSize(out + "/main_" + lang + ".png"), std::make_pair(1280, 720));
    std::ifstream forms(out + "/forms_" + std::string(lang) + ".txt");
    std::string line, all;
    while (std::getline(forms, line)) all += line + " ";
    EXPECT_NE(all.find("TMainForm "), std::string::npos) << all;
    EXPECT_EQ(all.find("TUserLoginForm"), std::string::npos) << "only one form was asked for: " << all;
  }
}

}  // namespace
