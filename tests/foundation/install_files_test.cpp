// Files installed with the programs: the pictures they load and the monitor item file.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <QImage>
#include <strings.h>

#include <cstring>
#include <map>
#include <string>

#include "tests/support/testenv.h"

namespace {

struct Picture {
  const char* path;
  int width, height;
};

}  // namespace

// A picture that cannot be read stops the program that loads it, so each must decode.
TEST(InstalledImages, EveryPictureDecodes) {
  const Picture pictures[] = {
      {"images/login_enu.bmp", 383, 112},    {"images/login_chs.bmp", 383, 112},
      {"images/client.ico", 0, 0},           {"images/16X16/default.ico", 0, 0},
      {"images/16X16/server.ico", 0, 0},
  };
  for (const Picture& p : pictures) {
    QImage img(QString::fromStdString(qarv::test::sourceDir() + "/" + p.path));
    ASSERT_FALSE(img.isNull()) << p.path;
    if (p.width) {
      EXPECT_EQ(p.width, img.width()) << p.path;
      EXPECT_EQ(p.height, img.height()) << p.path;
    } else {
      EXPECT_GE(img.width(), 16) << p.path;
      EXPECT_EQ(img.width(), img.height()) << p.path;
    }
  }
}

// Every item type has a definition under "default" that the module can store and the CWMP
// endpoint can read: port items name the port with "{i}", the WAN items (2 to 4) read one path.
TEST(MonitorItemFile, DefaultCoversEveryItemType) {
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(tinyxml2::XML_SUCCESS, doc.LoadFile((qarv::test::sourceDir() + "/conf/new_stat_item.xml").c_str()));
  const tinyxml2::XMLElement* root = doc.RootElement();
  ASSERT_NE(nullptr, root);
  // The definitions block is the root's first child node, whatever its kind.
  ASSERT_NE(nullptr, root->FirstChild());
  const tinyxml2::XMLElement* defs = root->FirstChild()->ToElement();
  ASSERT_NE(nullptr, defs);

  std::map<std::string, const tinyxml2::XMLElement*> byName;
  for (auto* e = defs->FirstChildElement(); e; e = e->NextSiblingElement()) byName[e->Attribute("itemName")] = e;

  const tinyxml2::XMLElement* fallback = nullptr;
  for (auto* e = root->FirstChildElement(); e; e = e->NextSiblingElement())
    if (strcasecmp(e->Name(), "STAT_DEVICETYPE") == 0 && e->Attribute("Type", "default")) fallback = e;
  ASSERT_NE(nullptr, fallback);

  std::map<int, const tinyxml2::XMLElement*> byType;
  for (auto* e = fallback->FirstChildElement(); e; e = e->NextSiblingElement()) byType[e->IntAttribute("itemId", -1)] = e;

  for (int type = 0; type <= 13; ++type) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(byType.count(type));
    EXPECT_GE(byType[type]->IntAttribute("portNum"), 1);
    auto def = byName.find(byType[type]->Attribute("itemName"));
    ASSERT_NE(byName.end(), def);
    std::string rpc = def->second->Attribute("rpcName"), obj = def->second->Attribute("objName"),
                value = def->second->Attribute("valueType");
    EXPECT_EQ("GetParameterValues", rpc);
    EXPECT_LE(obj.size(), 512u);
    EXPECT_LE(value.size(), 20u);
    EXPECT_FALSE(value.empty());
    bool port = type >= 5;
    EXPECT_EQ(port, obj.find("{i}") != std::string::npos) << obj;
  }
}
