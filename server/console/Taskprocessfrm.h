#pragma once
// The Task process page: the three server programs with their state, CPU share and memory, in a
// paged list refreshed on demand and when the server is started or stopped.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QWidget>
#include <vector>

#include "server/console/processfigures.h"
#include "server/console/serversupervision.h"
#include "platform/vcl/virtuallist.h"

class TTaskProcessForm : public QWidget {
 public:
  // `processes`: the supervised programs it lists (the supervision's table, which outlives the page).
  TTaskProcessForm(const std::vector<taskProcessInfo>& processes, QWidget* parent = nullptr);
  ~TTaskProcessForm() override;

  void InitGUILanguageResource();
  void bbtnRefreshClick();
  void btnFirstClick();
  void btnUpClick();
  void btnDownClick();
  void btnEndClick();
  void ResetPaging();
  void RepaintList();
  // The cell as the list shows it (row within the page shown).
  QString CellText(int row, int column) { return Model->cellText(row, column); }

  QLabel* Panel1;
  QPushButton* bbtnRefresh;
  QLabel* lblLastRefreshTime;
  QLabel* lblRefreshTime;
  QLabel* lblPageInfo;
  QPushButton* btnFirst;
  QPushButton* btnUp;
  QPushButton* btnDown;
  QPushButton* btnEnd;
  QLabel* lblPerPage;
  QComboBox* cbPerPage;
  QTableView* lvTaskProcess;
  vcl::VirtualListModel* Model;

  int TotalCount = 0;
  int FirstRow = 0;
  int LastRow = 0;
  int CurrentPage = 0;
  int PageCount = 0;
  int PerPage = 15;

 private:
  QString row(int index, int column);
  void setPageInfo();
  CpuUsageMeter cpu_;
  const std::vector<taskProcessInfo>& processes_;
};
