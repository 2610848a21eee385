#pragma once
// The configuration template library: the module's templates a page at a time over the template
// cache, narrowed by name, sorted a page at a time, and the actions on a template (add, modify,
// delete, export; deploy and the deploy-task list stay off until their forms exist).
// Easy to get wrong: the list shows positions of the cache's order deque; a query moves its
// matches to the front of that order and shows their first page, so no record leaves the cache.
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/common/paging_bar.h"
#include "plugins/provision/records.h"

namespace vcl {
class VirtualListModel;
}

namespace qarv::provision {

// The paging controls (Label1 .. comboPage) come from PagingControls.
class TConfigTemplateLibraryForm : public vcl::ModalForm, public qarv::plugin::PagingControls {
 public:
  TConfigTemplateLibraryForm(QWidget* owner, PluginContext* context);
  ~TConfigTemplateLibraryForm() override;

  QGroupBox* GroupBox1;
  QLabel* lblTemplateName;
  QLineEdit* editName;
  QLabel* lblTemplateType;
  QComboBox* combType;
  QPushButton* btnQuery;
  QPushButton* btnReset;
  QGroupBox* GroupBox2;
  QPushButton* btnAdd;
  QPushButton* btnModify;
  QPushButton* btnRemove;
  QPushButton* btnExport;
  QPushButton* btnRefresh;
  QPushButton* btnViewDeployTask;
  QPushButton* btnDeploy;
  QTableView* ListView1;
  QFileDialog* SaveDialog1;

  std::string hubHost;
  int hubPort = 0;
  std::string loginName;
  TRightsTable accessTable;
  int visibleCount = 0;
  int currentPage = 1;
  int pageSize = 15;
  std::vector<int> selectedIds;
  int sortColumn = -1;
  std::uint16_t sortKey = 0;
  std::array<bool, 5> sortAscending{};
  std::string lastQueryName;

  // Paging and list.
  void btnHomeClick();
  void btnPriorClick();
  void btnNextClick();
  void btnEndClick();
  void comboPageChange();
  void edtPageKeyDown();  // Enter in the page edit
  QString ListView1Data(int row, int column) const;
  void btnQueryClick();
  void btnResetClick();
  void btnRefreshClick();
  void ListView1ColumnClick(int column);
  // Actions.
  void btnAddClick();
  void btnModifyClick();
  void btnDeployClick();
  void btnViewDeployTaskClick();
  void ListView1DblClick();
  void btnRemoveClick();
  void btnExportClick();
  void ListView1SelectItem();

  void resetPageState();
  int pageCount() const;
  void showTotal();
  void showPageCount();
  void showTemplatePage();
  void updatePageButtons();
  void sortCurrentPage();
  // The number of rows the list shows on its page.
  int rowCount() const;
  // The row selected on the page, -1 when none.
  int selectedRow() const;

 private:
  void InitGUILanguageResource();
  void buildAccessTable();
  bool loadTemplates();
  void refreshSequence();
  bool getSelectedTemplate(int row, DevTemplateData& record);
  void collectSelectedIds();
  void showHeaderArrow();
  // Shows the template the add dialog added (last in the order) as the list's last entry.
  void showAdded(int id);

  PluginContext* context_;
  vcl::VirtualListModel* model_;
};

}  // namespace qarv::provision
