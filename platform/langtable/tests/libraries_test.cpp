// The built language libraries and the generator's refusal of faulty tables.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/langtable/builtin.h"
#include "tests/support/testenv.h"

namespace {

using Lookup = const char* (*)(int, unsigned);

struct Library {
  explicit Library(const std::string& name) {
    handle = dlopen((std::string(LANGUAGE_BUILD_DIR) + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) lookup = reinterpret_cast<Lookup>(dlsym(handle, "qarv_language_text"));
  }
  ~Library() {
    if (handle) dlclose(handle);
  }
  std::string text(int domain, unsigned id) const {
    const char* t = lookup(domain, id);
    return t ? t : "<absent>";
  }
  void* handle = nullptr;
  Lookup lookup = nullptr;
};

int runLanggen(const std::string& dir, const std::string& table, const std::string& reference) {
  std::ofstream(dir + "/t.txt") << table;
  std::string cmd = std::string(LANGGEN_PATH) + " " + dir + "/t.txt " + dir + "/t.cpp t";
  if (!reference.empty()) {
    std::ofstream(dir + "/ref.txt") << reference;
    cmd += " " + dir + "/ref.txt";
  }
  cmd += " 2>" + dir + "/err.txt";
  return std::system(cmd.c_str());
}

}  // namespace

TEST(LanguageLibraries, BothLoadedIntoOneProcessKeepTheirOwnTexts) {
  Library en("english.so"), zh("chinese.so");
  ASSERT_TRUE(en.handle && en.lookup) << dlerror();
  ASSERT_TRUE(zh.handle && zh.lookup) << dlerror();
  EXPECT_EQ(en.text(1, 502), "XELT Server Console");
  EXPECT_EQ(zh.text(1, 502), "XELT 服务器控制台");
  EXPECT_EQ(en.text(0, 60204), "Delete configuration template %s");
  EXPECT_EQ(zh.text(0, 60204), "删除配置模板 %s");
}

TEST(LanguageLibraries, AbsentIdsAndUnknownDomainsGiveNoText) {
  Library en("english.so");
  ASSERT_TRUE(en.lookup);
  EXPECT_EQ(en.text(1, 9), "<absent>");
  EXPECT_EQ(en.text(0, 502), "<absent>");  // client id space
  EXPECT_EQ(en.text(7, 502), "<absent>");
  EXPECT_EQ(en.text(1, 65535), "<absent>");
}

TEST(LanguageLibraries, BuiltinEnglishMatchesTheEnglishLibrary) {
  Library en("english.so");
  ASSERT_TRUE(en.lookup);
  using qarv::lang::TextDomain;
  EXPECT_EQ(std::string(qarv::lang::builtinEnglishText(TextDomain::Server, 1004)), en.text(1, 1004));
  EXPECT_EQ(qarv::lang::builtinEnglishText(TextDomain::Server, 9), nullptr);
}

TEST(LanguageGenerator, RefusesATranslationWithOtherArguments) {
  std::string dir = qarv::test::makeTempDir("langgen");
  EXPECT_NE(runLanggen(dir, "[server]\n13\tentre %d et %s\n", "[server]\n13\tbetween %s and %s\n"), 0);
  std::ifstream err(dir + "/err.txt");
  std::string message((std::istreambuf_iterator<char>(err)), {});
  EXPECT_NE(message.find("13 takes other printf arguments"), std::string::npos) << message;
  EXPECT_EQ(runLanggen(dir, "[server]\n13\tentre %s et %s\n", "[server]\n13\tbetween %s and %s\n"), 0);
  std::filesystem::remove_all(dir);
}

TEST(LanguageGenerator, RefusesAFaultyTableWithItsLine) {
  std::string dir = qarv::test::makeTempDir("langgen");
  EXPECT_NE(runLanggen(dir, "[server]\n1\tok\n1\tagain\n", ""), 0);
  std::ifstream err(dir + "/err.txt");
  std::string message((std::istreambuf_iterator<char>(err)), {});
  EXPECT_NE(message.find("line 3"), std::string::npos) << message;
  std::filesystem::remove_all(dir);
}
