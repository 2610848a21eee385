#pragma once
// The software library: every image the provisioning module keeps, found by name, added,
// changed, removed, exported into a local file, deployed, or left for the deploy task list.
// The dialog owns the records; GSoftwareDeque mirrors their row order (row i is cache entry i).
//
// Easy to get wrong: cache entries point into `softwareRecords`, so every change of the vector is
// followed at once by a rebuild of the cache; the cache is empty whenever no library is open.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "plugins/host/rights.h"
#include "platform/vcl/modalresult.h"
#include "plugins/provision/records.h"

namespace vcl {
class VirtualListModel;
}

namespace qarv::provision {

class TDevSoftwareLibraryForm : public vcl::ModalForm {
 public:
  TDevSoftwareLibraryForm(QWidget* owner, PluginContext* context);
  ~TDevSoftwareLibraryForm() override;

  QGroupBox* gbQuery;
  QLabel* lblSoftwareName;
  QLineEdit* edtSoftwareName;
  QPushButton* btnQuery;
  QPushButton* btnReset;
  QGroupBox* gbSoftware;
  QPushButton* btnAdd;
  QPushButton* btnModify;
  QPushButton* btnExport;
  QPushButton* btnRemove;
  QPushButton* btnRefresh;
  QPushButton* btnViewDeployTask;
  QPushButton* btnDeploy;
  QTableView* lvSoftware;

  PluginContext* context;
  std::vector<SoftwareData> softwareRecords;
  TRightsTable rightsTable;
  std::string exportFileName;

  void RefreshSoftwareList();
  QString lvSoftwareData(int row, int column) const;
  void lvSoftwareDblClick();
  void btnQueryClick();
  void btnResetClick();
  void btnRefreshClick();
  void btnAddClick();
  void btnModifyClick();
  void btnRemoveClick();
  void btnExportClick();
  void btnDeployClick();
  void btnViewDeployTaskClick();
  // Context help at the form's help key.
  void FormHelp();

  // The record of the selected row, null when no row is selected.
  SoftwareData* SelectedRecord();
  // A record the add dialog created: appended, the cache rebuilt in record order.
  void AppendRecord(const SoftwareData& record);
  // The ids of the records held now.
  std::vector<int> RecordIds() const;

 private:
  void rebuildCache();
  bool noSelection(unsigned icon);
  vcl::VirtualListModel* model_;
};

}  // namespace qarv::provision
