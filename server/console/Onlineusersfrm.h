#pragma once
// The Online users page: the rows of t_onlineoperator in a paged list, refreshed on demand,
// and the kick-out of a session. It reads through one connection of the console's pool; a
// connection whose pool has been closed (Stop) is given back and a fresh one is taken from the
// pool of the next start.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QWidget>
#include <vector>

#include "server/console/onlineoperstore.h"
#include "platform/vcl/virtuallist.h"

class TOnlineUsersForm : public QWidget {
 public:
  explicit TOnlineUsersForm(QWidget* parent = nullptr);
  ~TOnlineUsersForm() override;

  void InitGUILanguageResource();
  void bbtnRefreshClick();
  void bbtnKickOutClick();
  void btnHomeClick();
  void btnPriorClick();
  void btnNextClick();
  void btnEndClick();
  void cbPerPageChange();
  void UpdatePageButtons();
  void UpdatePageInfo();
  // Gives the connection back to its pool (the main window calls it before closing the pool).
  void ReleaseConnection();
  bool HasConnection() const { return DbConnection != nullptr; }
  // The connection in use and the pool it came from.
  ::DbConnection* DbConnection = nullptr;
  DbPool* ConnectionPool = nullptr;

  QLabel* Panel1;
  QPushButton* bbtnKickOut;
  QPushButton* bbtnRefresh;
  QLabel* lblPageInfo;
  QLabel* lblPerPage;
  QComboBox* cbPerPage;
  QPushButton* btnHome;
  QPushButton* btnPrior;
  QPushButton* btnNext;
  QPushButton* btnEnd;
  QTableView* lvOnlineUser;
  vcl::VirtualListModel* Model;

  int CurrentPage = 1;
  int PageCount = 1;
  int TotalCount = 0;
  int PerPage = 5;
  int FirstIndex = 0;
  int RowsShown = 0;
  std::vector<OnlineOperData> OnlineUsers;

 private:
  QString cell(int row, int column) const;
  // A usable connection of the current pool, or null.
  ::DbConnection* connection();
  void showRows();
};
