#pragma once
// The operator sessions open at the moment; an operator with the right may end another's session.
// Easy to get wrong: a session is named by the session row's id, which for the operator's own
// session is the context's operator id; that session and any of the login name "admin" are never
// ended from here.
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "plugins/host/rights.h"
#include "platform/vcl/modalresult.h"
#include "plugins/admin/online_operator_requests.h"

namespace qarv::admin {

class TOnlineOperatorForm : public vcl::ModalForm {
 public:
  TOnlineOperatorForm(QWidget* owner, PluginContext* context);

  QGroupBox* gbOnline;
  QPushButton* btnKicked;
  QPushButton* btnRefresh;
  QTreeWidget* ListView1;
  QLabel* lblTotal;
  QLabel* lblSum;

  std::string hubHost;
  int hubPort = 0;
  std::string loginName;
  int operatorId = 0;
  TRightsTable rightsTable;
  std::vector<OnUserData> sessions;
  PluginContext* context;

  void btnKickedClick();
  void btnRefreshClick();
  void ListView1DblClick();
  void FormHelp();
  // Lists `sessions` (the rows of the last query) and their number.
  void showSessions();

 private:
  void InitGUILanguageResource();
};

// The login time as the list shows it: the local date and time in the system's formats.
std::string OnlineLoginTimeText(int loginTime);

extern TOnlineOperatorForm* OnlineOperatorForm;

}  // namespace qarv::admin
