// The deploy task list on a cache filled by hand (its hub refuses at once): the page sort, the
// query's conditions and the text of each code.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>

#include "plugins/host/langtext.h"
#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/provision/Deploytaskfrm.h"
#include "plugins/provision/caches.h"
#include "plugins/common/list_read.h"

using namespace qarv::provision;

namespace {

class DeployTaskListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vcltest::app();
    UseLangLibrary(nullptr);
    hook = vcl::SetMessageBoxHook([this](const vcl::MessageBoxCall& c) {
      boxes.push_back(c.text.toStdString());
      return vcl::IDOK;
    });
    context.hubHost = "127.0.0.1";
    context.hubPort = 1;
    form = std::make_unique<TDeployTaskForm>(nullptr, &context);
  }
  void TearDown() override {
    form.reset();
    vcl::SetMessageBoxHook(hook);
  }
  // Tasks in this order: name, status, result, create time.
  void fill(const std::vector<std::tuple<std::string, int, int, int>>& tasks) {
    int id = 1;
    for (const auto& [name, status, result, created] : tasks) {
      TaskData t;
      t.id = id++;
      t.name = name;
      t.status = status;
      t.result = result;
      t.createTime = created;
      GTaskDeque::getInstance()->addTask(true, t);
    }
    form->recordCount = static_cast<int>(tasks.size());
    form->updateView();
  }
  std::vector<std::string> names() {
    std::vector<std::string> n;
    for (int r = 0; r < form->rowsShown(); ++r) n.push_back(form->ListView1Data(r, 1).toStdString());
    return n;
  }

  StandaloneContext context;
  std::unique_ptr<TDeployTaskForm> form;
  std::vector<std::string> boxes;
  vcl::MessageBoxHook hook;
};

TEST_F(DeployTaskListTest, AHeaderClickSortsOnlyThePageShown) {
  std::vector<std::tuple<std::string, int, int, int>> tasks;
  const char* first[] = {"j", "i", "h", "g", "f", "e", "d", "c", "b", "a"};
  for (const char* n : first) tasks.emplace_back(n, 0, 0, 100);
  for (const char* n : {"Zulu", "alpha", "Mike"}) tasks.emplace_back(n, 0, 0, 100);
  fill(tasks);
  form->btnNextClick();
  form->ListView1ColumnClick(1);
  EXPECT_EQ(names(), (std::vector<std::string>{"Mike", "Zulu", "alpha"})) << "bytes: upper case first";
  EXPECT_EQ(form->sortKey, 1);
  form->btnHomeClick();
  EXPECT_EQ(names()[0], "j") << "page 1 keeps its order";
}

TEST_F(DeployTaskListTest, CreateTimeSortsDescendingOnTheFirstClickThenAscending) {
  fill({{"early", 0, 0, 100}, {"late", 0, 0, 300}, {"middle", 0, 0, 200}});
  EXPECT_EQ(form->headerImage(3), 0);
  form->ListView1ColumnClick(3);
  EXPECT_EQ(names(), (std::vector<std::string>{"late", "middle", "early"}));
  EXPECT_EQ(form->sortKey, 256 + 3);
  EXPECT_EQ(form->headerImage(3), 0);
  form->ListView1ColumnClick(3);
  EXPECT_EQ(names(), (std::vector<std::string>{"early", "middle", "late"}));
  EXPECT_EQ(form->headerImage(3), 1);
  form->ListView1ColumnClick(0);
  EXPECT_EQ(form->headerImage(3), -1) << "the column sorted before loses its image";
}

TEST_F(DeployTaskListTest, QueryConditionsAsTheOperatorSetsThem) {
  fill({{"Lab A", 3, 2, 1}, {"Lab B", 4, 2, 2}, {"lab c", 4, 1, 3}, {"Shop", 0, 0, 4}});
  struct Case {
    const char* name;
    int status, result;  // list items: 0 any
    std::vector<std::string> matches;
  } cases[] = {
      {" Lab ", 0, 0, {"Lab A", "Lab B"}},  // trimmed, case counts
      {"", 0, 3, {"Lab B"}},                // SUCCESS forces FINISH: the hung-up task with result 2 is left out
      {"", 1, 0, {"Shop"}},
      {"Nothing", 0, 0, {}},
  };
  for (const auto& c : cases) {
    boxes.clear();
    form->edtTaskName->setText(c.name);
    form->cmbTaskStatus->setCurrentIndex(c.status);
    form->cmbExecuteResult->setCurrentIndex(c.result);
    form->btnQueryClick();
    std::vector<std::string> got = names();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.matches) << c.name << " " << c.status << " " << c.result;
    EXPECT_EQ(form->lblSum->text().toStdString(), std::to_string(c.matches.size()));
    // The hub is not there: the list could not be read anew, said first; the query searched the
    // tasks as they were read.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], qarv::plugin::ListUnreadText(qarv::plugin::Outcome::NoConnection));
    form->btnResetClick();
  }
  EXPECT_EQ(boxes.back(), LoadLangString(47051));
  // Nothing matched: no page, and the page and the count say the same.
  EXPECT_EQ(form->edtPage->text().toStdString(), "0");
  EXPECT_EQ(form->lblSumPage->text().toStdString(), "/0");
}

TEST_F(DeployTaskListTest, CellsShowTheCodesTextsAndNoResultBeforeTheEnd) {
  fill({{"Hung", 3, 2, 0}, {"Odd", 9, 7, 5}});
  EXPECT_EQ(form->ListView1Data(0, 0).toStdString(), LoadLangString(47040));
  EXPECT_EQ(form->ListView1Data(0, 7).toStdString(), "");
  EXPECT_EQ(form->ListView1Data(0, 3).toStdString(), "") << "a time of 0 is no time";
  EXPECT_EQ(form->ListView1Data(1, 0).toStdString(), "");
  EXPECT_EQ(form->ListView1Data(1, 2).toStdString(), LoadLangString(47034));
}

}  // namespace

// A wider window gives its room to the task names; the last column, mostly empty, keeps its width.
TEST_F(DeployTaskListTest, TheRoomOfAWiderWindowGoesToTheTaskNames) {
  fill({{"Branch North config", 4, 2, 100}, {"Lab gateways firmware", 4, 1, 200}});
  QHeaderView* header = form->ListView1->horizontalHeader();
  const int last = header->sectionSize(7), narrow = header->sectionSize(1);
  form->resize(1700, 520);
  form->show();
  QApplication::processEvents();
  int others = 0;
  for (int c = 0; c < header->count(); ++c)
    if (c != 1 && !header->isSectionHidden(c)) others += header->sectionSize(c);
  EXPECT_EQ(header->sectionSize(1), form->ListView1->viewport()->width() - others);
  EXPECT_GT(header->sectionSize(1), narrow);
  EXPECT_EQ(header->sectionSize(7), last);
}
