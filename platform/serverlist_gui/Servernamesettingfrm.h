#pragma once
// The server-list editor that the login form opens: it keeps the servers of the login history
// file and tells the login form about every change with window message 1224 (number, kind).
// Easy to get wrong: a deletion moves the servers behind it one number down, in the file and in
// the login form's list alike, so the message names the number the server had before.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <string>

#include "platform/serverlist_gui/serverlist_message.h"
#include "platform/vcl/modalresult.h"

namespace vcl {
class MessageDispatcher;
}


namespace qarv::serverlist {

class TServerNameSettingForm : public vcl::ModalForm {
 public:
  // `languageModule` null: the English captions; `notify` (may be null) receives message 1224.
  TServerNameSettingForm(QWidget* owner, void* languageModule, vcl::MessageDispatcher* notify,
                         std::string historyFile = "../conf/login.ini");

  QTreeWidget* lvServers;
  QLabel* lblName;
  QLineEdit* edtName;
  QLabel* lblIP;
  QLineEdit* edtIP;
  QLabel* lblPort;
  QLineEdit* edtPort;
  QPushButton* btnAdd;
  QPushButton* btnModify;
  QPushButton* btnDelete;
  QPushButton* btnClose;

  void btnAddClick();
  void btnModifyClick();
  void btnDeleteClick();
  void lvServersSelect();

 private:
  QString text(unsigned id) const;
  void InitGUILanguageResource();
  void Reload(int select);
  // Checks the three edits; shows what is wrong and returns false.
  bool ValidInput();
  void Notify(int n, int kind);
  void ShowError(unsigned id);

  void* languageModule_;
  vcl::MessageDispatcher* notify_;
  std::string historyFile_;
};

}  // namespace qarv::serverlist
