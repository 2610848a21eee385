// The plug-in's helpers without a hub: text splitting, the caches and the template content map,
// the checks of a pushed path, and the library's exports under their plain names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QWidget>

#include <filesystem>
#include <fstream>
#include <list>

#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/provision/Configtemplatelibraryfrm.h"
#include "plugins/provision/backup_receiver.h"
#include "plugins/provision/caches.h"
#include "plugins/provision/content_text.h"
#include "plugins/provision/provision_forms.h"
#include "plugins/provision/show_child.h"
#include "plugins/provision/template_content_map.h"
#include "plugins/provision/text_helpers.h"
#include "tests/support/testenv.h"

using namespace qarv::provision;

namespace {

namespace fs = std::filesystem;

// A piece counts only once its delimiter has been met, so "a.b.tail" gives a and b and drops tail.
// Two delimiters in a row give an empty piece, and an empty delimiter gives no pieces at all.
TEST(TextHelpers, SplitStringKeepsOnlyPiecesThatADelimiterEnds) {
  struct Case {
    const char* text;
    const char* delimiter;
    std::list<std::string> pieces;
  } cases[] = {
      {"InternetGatewayDevice.LANDevice.", ".", {"InternetGatewayDevice", "LANDevice"}},
      {"a.b.tail", ".", {"a", "b"}},
      {"a..b.", ".", {"a", "", "b"}},
      {"one;;two;;", ";;", {"one", "two"}},
      {"no delimiter", ".", {}},
      {"", ".", {}},
      {"a.b.", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The list starts with an element because splitString must append to what the caller already
    // has, not replace it.
    std::list<std::string> out{"kept"};
    splitString(c.text, out, c.delimiter);
    std::list<std::string> expected{"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(out, expected);
  }
}

// Removal goes on until the pattern no longer occurs. In "aabb" taking out the middle "ab" joins
// the outer letters into a new "ab", which goes too, leaving nothing. An empty pattern must leave
// the text alone and still return.
TEST(TextHelpers, EraseAllRemovesOccurrencesThatRemovalsForm) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* result;
  } cases[] = {
      {"aabb", "ab", ""},
      {"Set Parameter Values", " ", "SetParameterValues"},
      {"abcab", "ab", "c"},
      {"nothing", "x", "nothing"},
      {"kept", "", "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    EXPECT_EQ(eraseAll(text, c.pattern), c.result);
    EXPECT_EQ(text, c.result);  // changed in place as well
  }
}

// The moment is compared as seconds since the epoch, not as a clock reading, so the test holds in
// whatever time zone the machine is set to.
TEST(TextHelpers, TimeToDateTimeIsTheLocalTimeOfTheMoment) {
  for (int seconds : {0, 86399, 1700000000}) {
    SCOPED_TRACE(seconds);
    const QDateTime t = TimeToDateTime(seconds);
    EXPECT_EQ(t.toSecsSinceEpoch(), seconds);
    EXPECT_EQ(t.time().msec(), 0);
    EXPECT_EQ(t.timeSpec(), Qt::LocalTime);
  }
}

TaskData task(int id, const std::string& name) {
  TaskData t;
  t.id = id;
  t.name = name;
  return t;
}

// The flag of addTask chooses the end of the row order: true appends, false puts in front. Adding
// 7 and 3 with true and then 9 with false gives the rows 9, 7, 3.
TEST(Caches, TaskCacheKeepsMapAndRowOrderTogether) {
  // The cache is one instance for the whole process, so whatever an earlier test left in it is
  // dropped before rows are counted.
  GTaskDeque::releaseInstance();
  GTaskDeque* c = GTaskDeque::getInstance();
  EXPECT_EQ(GTaskDeque::getInstance(), c);
  c->addTask(true, task(7, "seven"));
  c->addTask(true, task(3, "three"));
  c->addTask(false, task(9, "nine"));
  c->addTask(true, task(7, "seven again"));  // a cached id changes nothing
  ASSERT_EQ(c->taskDeque.size(), 3u);
  EXPECT_EQ(c->taskDeque[0]->name, "nine");
  EXPECT_EQ(c->taskDeque[1]->name, "seven");
  EXPECT_EQ(c->taskDeque[2]->name, "three");

  // An update of an id not cached is found but has no row.
  c->updateTask(task(11, "eleven"));
  // Set by findTask. After the erasures below only the return value of findTask is looked at, and
  // this pointer is not followed again.
  TaskData* found = nullptr;
  ASSERT_TRUE(c->findTask(11, found));
  EXPECT_EQ(found->name, "eleven");
  EXPECT_EQ(c->taskDeque.size(), 3u);
  // An update of a cached id changes the row's record in place.
  c->updateTask(task(3, "three changed"));
  EXPECT_EQ(c->taskDeque[2]->name, "three changed");

  c->eraseTask(7);
  c->eraseTask(11);   // no row: the record still goes
  c->eraseTask(404);  // absent: nothing
  EXPECT_FALSE(c->findTask(7, found));
  EXPECT_FALSE(c->findTask(11, found));
  // The map held 9, 7, 3 and 11, the rows 9, 7 and 3. With 7 and 11 erased, both are down to 9 and
  // 3.
  ASSERT_EQ(c->taskDeque.size(), 2u);
  EXPECT_EQ(c->taskMap.size(), 2u);

  // The next getInstance builds a fresh, empty cache, so pointers taken before a release must not
  // be used after it. The last release leaves nothing for later tests.
  GTaskDeque::releaseInstance();
  EXPECT_TRUE(GTaskDeque::getInstance()->taskDeque.empty());
  EXPECT_TRUE(GTaskDeque::getInstance()->taskMap.empty());
  GTaskDeque::releaseInstance();
}

// Upper and lower case and a trailing space all make a different name.
TEST(Caches, TemplateNamesAreComparedExactly) {
  GTemplateDeque* c = GTemplateDeque::getInstance();
  DevTemplateData t;
  t.id = 4;
  t.name = "Office-GW";
  c->addTemplate(true, t);
  EXPECT_TRUE(c->isNameExist("Office-GW"));
  EXPECT_FALSE(c->isNameExist("office-gw"));
  EXPECT_FALSE(c->isNameExist("Office-GW "));
  GTemplateDeque::releaseInstance();
  EXPECT_FALSE(GTemplateDeque::getInstance()->isNameExist("Office-GW"));
  GTemplateDeque::releaseInstance();
}

TEST(Caches, SoftwareCacheIsEmptiedButLivesOn) {
  // The cache stores pointers into this vector, so the vector must not grow or go away while they
  // are in the cache.
  std::vector<SoftwareData> library(3);
  GSoftwareDeque* c = GSoftwareDeque::getInstance();
  // clear() is called here with the lock held and further down without it, so it has to work both
  // ways.
  c->lock();
  c->clear();
  for (SoftwareData& s : library) c->softwareDeque.push_back(&s);
  c->unlock();
  EXPECT_EQ(c->softwareDeque.size(), 3u);
  // Emptying drops the pointers but keeps the instance, so c stays valid, and nothing in the cache
  // points into library once the test ends.
  c->clear();
  EXPECT_TRUE(c->softwareDeque.empty());
  EXPECT_EQ(GSoftwareDeque::getInstance(), c);
  EXPECT_EQ(library.size(), 3u);  // the records are the dialog's
}

DataModelNodeData node(const std::string& instance, const std::string& name, const std::string& value = "") {
  DataModelNodeData n;
  n.instanceValue = instance;
  n.name = name;
  n.value = value;
  return n;
}

// A byte that is not part of valid UTF-8 is shown as the character U+F700 plus the byte, so E9
// becomes U+F7E9, and ContentBytes turns it back. The bytes EF 9E 80 are valid UTF-8 for U+F780,
// which lies in that same block: shown as that character they would come back as the single byte
// 80, so they need the bytewise form too.
TEST(ContentText, EveryByteSequenceComesBackAsItWas) {
  vcltest::app();
  std::string everyByte;
  // Zero is among the bytes. Appending one char at a time keeps it in the string, where building
  // from a C string would stop at it.
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  struct Case {
    const char* what;
    std::string bytes;
    QString shown;  // empty: not compared
  } cases[] = {
      {"ASCII", "SSID:string:lab;", QStringLiteral("SSID:string:lab;")},
      {"UTF-8 Chinese", "\xe5\xa4\x9c\xe7\xbd\x91", QStringLiteral("\u591c\u7f51")},
      {"Latin-1 byte", "Caf\xe9", QString("Caf") + QChar(0xF7E9)},
      {"cut UTF-8 sequence", "\xe5\xa4", QString(QChar(0xF7E5)) + QChar(0xF7A4)},
      {"overlong slash", "\xc0\xaf", QString(QChar(0xF7C0)) + QChar(0xF7AF)},
      {"encoded surrogate", "\xed\xa0\x80", {}},
      {"above U+10FFFF", "\xf4\x90\x80\x80", {}},
      {"a character of the raw block itself", "\xef\x9e\x80", {}},
      {"four-byte UTF-8", "\xf0\x9f\x98\x80", QString::fromUtf8("\xf0\x9f\x98\x80")},
      {"every byte", everyByte, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString shown = provision_forms::ContentQText(c.bytes);
    if (!c.shown.isEmpty()) EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(provision_forms::ContentBytes(shown), c.bytes);
  }
  // Text typed in the box is saved as UTF-8.
  EXPECT_EQ(provision_forms::ContentBytes(QStringLiteral("\u591c")), "\xe5\xa4\x9c");
}

// A child whose showing throws.
struct ThrowingForm {
  // Static, so that the count can still be read after ShowChild has destroyed the form.
  static int destroyed;
  ~ThrowingForm() { ++destroyed; }
  int ShowModal() { throw std::runtime_error("The template list could not be read"); }
};
int ThrowingForm::destroyed = 0;
// Null before the call and expected null after it: a pointer left behind would lead to a destroyed
// form.
ThrowingForm* ThrowingFormGlobal = nullptr;

// The exception must not pass ShowChild. Its text is shown in one box with a full stop added, the
// child is destroyed exactly once, and the caller gets the same result as for a cancelled dialog.
TEST(ShowChild, WhatAChildThrowsIsShownAndEndsAsACancel) {
  vcltest::app();
  std::vector<std::string> boxes;
  auto hook = vcl::SetMessageBoxHook([&](const vcl::MessageBoxCall& c) {
    boxes.push_back(c.text.toStdString());
    return vcl::IDOK;
  });
  int result = 0;
  EXPECT_NO_THROW(result = ShowChild(ThrowingFormGlobal, new ThrowingForm));
  EXPECT_EQ(result, vcl::mrCancel);
  EXPECT_EQ(ThrowingFormGlobal, nullptr);
  EXPECT_EQ(ThrowingForm::destroyed, 1);
  EXPECT_EQ(boxes, std::vector<std::string>{"The template list could not be read."});
  // The same for what happens before the showing.
  boxes.clear();
  // The return type is spelled out because a body that only throws would be deduced as void. Only
  // the number of boxes is checked, as the text of bad_alloc is up to the standard library.
  EXPECT_NO_THROW(result = ShowingErrors([]() -> int { throw std::bad_alloc(); }));
  EXPECT_EQ(result, vcl::mrCancel);
  EXPECT_EQ(boxes.size(), 1u);
  // The hook refers to the local boxes, so the former one must be back before this test returns.
  vcl::SetMessageBoxHook(hook);
}

// An entry matches when both its instance and its name equal those given, and one key may hold
// several such entries. With Enable, Status, Enable under the key, erasing Enable of instance 1
// takes the first and the last and leaves Status.
TEST(TemplateContentMap, EraseNodeRemovesOnlyMatchingEntries) {
  const std::string key = "InternetGatewayDevice.LANDevice.{i}.";
  struct Case {
    const char* name;
    std::vector<DataModelNodeData> entries;
    DataModelNodeData erased;
    std::vector<std::string> left;  // names, in order
  } cases[] = {
      {"one non-matching entry", {node("1", "Enable")}, node("1", "Status"), {"Enable"}},
      {"one matching entry", {node("1", "Enable")}, node("1", "Enable"), {}},
      {"same name, other instance", {node("1", "Enable")}, node("2", "Enable"), {"Enable"}},
      {"two of three match",
       {node("1", "Enable"), node("1", "Status"), node("1", "Enable")},
       node("1", "Enable"),
       {"Status"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GTemplateContentMap* m = GTemplateContentMap::getInstance();
    m->clear();
    // The same instance and name as most of the erased nodes, under another key, so a removal that
    // ignored the key would show up.
    m->insert("Other.", node("1", "Enable"));
    for (const auto& e : c.entries) m->insert(key, e);
    m->eraseNode(key, c.erased);
    std::vector<std::string> left;
    for (auto [it, to] = m->entries().equal_range(key); it != to; ++it) left.push_back(it->second.name);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(m->count("Other."), 1);  // other keys untouched
  }
  GTemplateContentMap::releaseInstance();
}

// With equal entries under one key the lookup returns the one inserted first, while an update
// writes to both. The {i} in a key is plain text, not a pattern: the entry under WANDevice.1.
// belongs to another key.
TEST(TemplateContentMap, FirstMatchGivesTheValueAndUpdatesReachEveryMatch) {
  GTemplateContentMap::releaseInstance();  // nothing to release: no effect
  GTemplateContentMap* m = GTemplateContentMap::getInstance();
  const std::string key = "InternetGatewayDevice.WANDevice.{i}.";
  m->insert(key, node("1", "Name", "first"));
  m->insert(key, node("1", "Name", "second"));
  m->insert("InternetGatewayDevice.WANDevice.1.", node("1", "Name", "elsewhere"));
  // A failed lookup must leave the caller's value as it was, so a default set beforehand survives.
  std::string value = "untouched";
  EXPECT_FALSE(m->containsNode(key, "2", "Name", value));
  EXPECT_EQ(value, "untouched");
  ASSERT_TRUE(m->containsNode(key, "1", "Name", value));
  EXPECT_EQ(value, "first");

  m->updateNode(key, node("1", "Name", "both"));
  m->updateNode(key, node("3", "Name", "nowhere"));  // no match adds nothing
  // Two, since the entry under WANDevice.1. is not counted here and the update for instance 3
  // inserted nothing.
  EXPECT_EQ(m->count(key), 2);
  for (auto [it, to] = m->entries().equal_range(key); it != to; ++it) EXPECT_EQ(it->second.value, "both");
  EXPECT_FALSE(m->containsNode(key, "3", "Name", value));

  GTemplateContentMap::releaseInstance();
  EXPECT_TRUE(GTemplateContentMap::getInstance()->entries().empty());
  GTemplateContentMap::releaseInstance();
}

// Each bar becomes two slashes, and a path without bars passes through unchanged.
TEST(PushedPath, JoinPathPiecesTurnsBarsIntoSeparators) {
  struct Case {
    const char* path;
    const char* joined;
  } cases[] = {{"a|b|c", "a//b//c"}, {"plain", "plain"}, {"", ""}, {"|tmp|x", "//tmp//x"}};
  for (const Case& c : cases) {
    // Starts with text so that the row with the empty path shows the output being replaced, not
    // appended to.
    std::string out = "old";
    JoinPathPieces(c.path, out);
    EXPECT_EQ(out, c.joined) << c.path;
  }
}

// A path has to pass on its folder and on its file name. The folder must be that of a task,
// absolute, existing and free of symbolic links. The name needs text on both sides of a dash and
// the ending .cfg or .log; a further dash, as in 00AABB-GW-0001.cfg, is allowed. The file itself
// need not exist yet.
TEST(PushedPath, OnlyBackupNamesInTheFoldersOfTheOperatorsTasksAreAccepted) {
  const std::string dir = qarv::test::makeTempDir("pushpath");
  fs::create_directories(dir + "/task7");
  fs::create_directories(dir + "/outside");
  std::ofstream(dir + "/elsewhere.txt") << "x";
  // Its name is well formed and its folder is a task's, so being a link is the only ground for
  // refusing it. Writing through it would change elsewhere.txt.
  fs::create_symlink(dir + "/elsewhere.txt", dir + "/task7/00AABB-GW0009.cfg");
  fs::create_symlink(dir + "/outside", dir + "/linked");
  // Leads back to the top folder, so outside/up/task7 reaches the real task7. The last folder is
  // then no link itself, and only a check of the whole way finds the one in the middle.
  fs::create_symlink(dir, dir + "/outside/up");
  // The tasks' folders as the tasks store them.
  const std::vector<std::string> tasks = {dir + "|task7", dir + "/task7", dir + "|linked",
                                          dir + "|outside|up|task7", dir + "|missing", "relative|task7"};
  // The linked, missing and relative folders are in the tasks' list as well, so their rows are
  // refused by the checks on the folder itself and not because no task names them.
  struct Case {
    std::string path;
    bool accepted;
  } cases[] = {
      {dir + "|task7|00AABB-GW0001.cfg", true},
      {dir + "|task7|00AABB-GW0001.log", true},
      {dir + "/task7|00AABB-GW-0001.cfg", true},
      {dir + "|task7|00AABB-GW0001.sh", false},
      {dir + "|task7|00AABBGW0001.cfg", false},
      {dir + "|task7|-GW0001.cfg", false},
      {dir + "|task7|00AABB-.cfg", false},
      {dir + "|task7|00AABB-..cfg", false},
      {dir + "|task7|00AABB-G\\W.cfg", false},
      {dir + "|task7|00AABB-G\nW.cfg", false},
      {dir + "|task7|..|00AABB-GW0001.cfg", false},
      {dir + "|task7\\..|00AABB-GW0001.cfg", false},
      {dir + "|ta\x01sk7|00AABB-GW0001.cfg", false},
      {dir + "|outside|00AABB-GW0001.cfg", false},         // a real folder, but no task names it
      {"|tmp|00AABB-GW0001.cfg", false},                   // an absolute folder of the push's own
      {"..|..|00AABB-GW0001.cfg", false},                  // climbing out of the working folder
      {dir + "|linked|00AABB-GW0001.cfg", false},          // a task folder that is a symbolic link
      {dir + "|outside|up|task7|00AABB-GW0001.cfg", false}, // a link on the way
      {dir + "|missing|00AABB-GW0001.cfg", false},
      {"relative|task7|00AABB-GW0001.cfg", false},
      {"00AABB-GW0001.cfg", false},
      {"|00AABB-GW0001.cfg", false},
      {dir + "|task7|00AABB-GW0009.cfg", false},  // a symbolic link as target
  };
  for (const Case& c : cases) {
    std::string target;
    EXPECT_EQ(AcceptPushedPath(c.path, tasks, target), c.accepted) << c.path;
  }
  // A path accepted with the tasks' list is refused with an empty one, so an operator without
  // tasks receives no file.
  std::string target;
  EXPECT_FALSE(AcceptPushedPath(dir + "|task7|00AABB-GW0001.cfg", {}, target)) << "no tasks, no folder";
  ASSERT_TRUE(AcceptPushedPath(dir + "|task7|00AABB-GW0001.cfg", tasks, target));
  // The accepted target is the joined form with doubled slashes, which POSIX reads like single
  // ones within a path.
  EXPECT_EQ(target, dir + "//task7//00AABB-GW0001.cfg");
  fs::remove_all(dir);
}

TEST(ProvisionExports, EveryEntryIsFoundByItsPlainNameAndEachFormOpens) {
  vcltest::app();
  // RTLD_NOW makes an unresolved symbol fail here instead of at its first call. RTLD_LOCAL keeps
  // the library's symbols out of the global scope, apart from the plug-in code this test calls
  // directly.
  void* lib = dlopen((qarv::test::root() + "/bin/provision_gui.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // dlsym looks for the exact text, so a function exported under a mangled C++ name would not be
  // found.
  for (const char* name :
       {"provisionResponseMain", "ConfigTemplateLibraryForm", "DevSoftwareLibraryForm",
        "DeployTaskForm", "DeployDevSoftwareForm", "DeployProvisionForm", "BackupProvisionForm",
        "AddProvisionBackupTaskForm", "AddProvisionTemplateForm", "CfgTemplateContentForm", "SelectDeviceForm",
        "ModifyTaskFrom", "ModifyDeviceBackupTaskForm", "SelectDeviceSoftForm", "AddSoftwareForm",
        "UpdownSoftwareProgressForm", "SelectDeviceTypeForm", "TemplateForm"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;

  std::vector<QString> texts;
  // Answers each message box at once. Without it a box would wait for someone to press a button
  // and the test would hang.
  auto old = vcl::SetMessageBoxHook([&](const vcl::MessageBoxCall& call) {
    texts.push_back(call.text);
    return vcl::IDOK;
  });
  StandaloneContext context;
  using FormExport = int (*)(void*, void*, void*);
  struct Export {
    const char* name;
    const char* caption;
    bool built;  // opens its dialog (closed here at once), else says the form is missing
  } forms[] = {
      {"CreateConfigTemplateLibraryForm", "Config Template Library", true},
      {"CreateDevSoftwareLibraryForm", "Device Software Library", true},
      {"CreateDeployDevSoftwareForm", "Deploy Device Software", true},
      {"CreateDeployTaskForm", "Deploy Task", true},
      {"CreateDeployProvisionForm", "Deploy Device Config", true},
      {"CreateBackupProvisionForm", "Backup Device Configure", true},
  };
  for (const auto& f : forms) {
    auto form = reinterpret_cast<FormExport>(dlsym(lib, f.name));
    ASSERT_NE(form, nullptr) << f.name;
    texts.clear();
    QString shown;
    // This must be set up before the export is called, because the call runs the dialog and
    // returns only once it is closed.
    if (f.built)
      vcltest::whenShown<QWidget>([&](QWidget& w) {
        // The title is copied while the window still exists; the comparison comes after the form
        // has gone.
        shown = w.windowTitle();
        w.close();
      });
    EXPECT_EQ(form(nullptr, nullptr, &context), 0) << f.name;
    if (f.built) {
      EXPECT_EQ(shown.toStdString(), f.caption) << f.name;
      continue;
    }
    ASSERT_EQ(texts.size(), 1u) << f.name << ": the operator is told";
    EXPECT_TRUE(texts[0].contains(QString::fromLatin1(f.caption))) << texts[0].toStdString();
  }
  // The hook refers to the local texts, so it is taken out before the function ends, and the
  // library is unloaded only when its forms are closed.
  vcl::SetMessageBoxHook(old);
  dlclose(lib);
}

// Here the form is opened by a direct call, not through dlopen, so the test can reach its buttons
// through the global pointer. The one right given shows Add, and Remove stays hidden without its
// own. An empty library still counts as one page, hence "/1".
TEST(ProvisionExports, TheTemplateLibraryOpensWithTheOperatorsRights) {
  vcltest::app();
  StandaloneContext context;
  context.hubHost = "127.0.0.1";
  context.hubPort = 1;  // refused at once: an empty library
  context.rightIds = {"CFG_TEMP_ADD"};
  // The checks inside the callback count for nothing if it never runs; this flag makes that case
  // fail.
  bool seen = false;
  vcltest::whenShown<TConfigTemplateLibraryForm>([&](TConfigTemplateLibraryForm&) {
    seen = true;
    // isHidden tells whether the button itself was hidden, whereas isVisible would also depend on
    // its parents being on screen.
    EXPECT_FALSE(ConfigTemplateLibraryForm->btnAdd->isHidden());
    EXPECT_TRUE(ConfigTemplateLibraryForm->btnRemove->isHidden());
    EXPECT_EQ(ConfigTemplateLibraryForm->lblSumPage->text().toStdString(), "/1");
    // Ends the modal loop; the create call below returns only after this.
    ConfigTemplateLibraryForm->SetModalResult(vcl::mrCancel);
  });
  EXPECT_EQ(CreateConfigTemplateLibraryForm(nullptr, nullptr, &context), 0);
  EXPECT_TRUE(seen);
  // The global must be null again once the dialog is gone, as other code could otherwise follow it
  // to a destroyed form.
  EXPECT_EQ(ConfigTemplateLibraryForm, nullptr);
}

// The hook must return 0 and not crash on null data, on a packet that ends after four bytes and on
// one with another command. shortPacket has the same four leading bytes as headerOnly, so only its
// length sets it apart, while otherCommand differs from headerOnly in the fourth byte alone.
TEST(ProvisionPushHook, PacketsThatAreNotABackupFileAreIgnored) {
  const unsigned char shortPacket[4] = {4, 3, 4, 16};
  const unsigned char otherCommand[8] = {4, 3, 4, 15, 0, 0, 0, 8};
  const unsigned char headerOnly[8] = {4, 3, 4, 16, 0, 0, 0, 8};
  EXPECT_EQ(provisionResponseMain(nullptr, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(provisionResponseMain(nullptr, nullptr, shortPacket, 4, nullptr), 0);
  EXPECT_EQ(provisionResponseMain(nullptr, nullptr, otherCommand, 8, nullptr), 0);
  // A backup fragment without a hub to come from, and without fields, writes nothing.
  EXPECT_EQ(provisionResponseMain(nullptr, nullptr, headerOnly, 8, nullptr), 0);
}

}  // namespace
