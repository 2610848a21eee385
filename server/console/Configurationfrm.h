#pragma once
// The Configuration page: the settings of server.ini on five tabs. Save checks and writes the
// active tab only and, once the file is written, updates the main window's held settings (and the
// language); Cancel puts the held settings back into the active tab.
// Easy to get wrong: the page must take every value the servers' readers take, or a save cuts a
// working file. A value the page cannot show (outside its ranges or lists) is named in a note under
// the tabs and written back unchanged unless the administrator enters another.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QWidget>
#include <functional>
#include <string>

struct ServerSettings;

class TConfigurationForm : public QWidget {
 public:
  // `held`: the settings the console holds; `languageChanged`: the window's texts follow a new language.
  TConfigurationForm(ServerSettings& held, std::function<void()> languageChanged, QWidget* parent = nullptr);
  ~TConfigurationForm() override;

  void InitGUILanguageResource();
  void InitServerConfig();
  void bbtnSaveClick();
  void bbtnCancelClick();
  void cbCWMPDAuthModeChange();
  void cbCWMPDHttpsClick();
  void btnCWMDCertFileNameClick();
  // True (after a warning, with the focus on the box) when the box's number lies outside.
  bool CheckIntRange(long long low, long long high, QLineEdit* edit);

  enum Tab { TabGeneral = 0, TabMainComm, TabTr069, TabDatabase, TabLogging };

  QLabel* Panel1;
  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  QWidget* TabSheet3;
  QWidget* TabSheet4;
  QWidget* TabSheet5;
  QLabel* lblOutOfRange;  // the note on held values outside the page's ranges; hidden when none
  QPushButton* bbtnCancel;
  QPushButton* bbtnSave;
  // General
  QCheckBox* cbAutoStart;
  QLabel* lblLocal;
  QComboBox* cbLocal;
  // MainComm
  QRadioButton* rbCoreIPv4;
  QRadioButton* rbCoreIPv6;
  QLabel* lblCoreListenAddr;
  QComboBox* cbCoreListenAddr;
  QLabel* lbCoreListenPort;
  QLineEdit* edtCoreListenPort;
  QLabel* lblCoreConnectSize;
  QLineEdit* edtCoreConnectNum;
  QLabel* lblCoreDefaultTimeout;
  QLineEdit* edtDefaultTimeout;
  QLabel* lblCoreUnit;
  QLabel* lblOnlinePoll;
  QLineEdit* edtOnlinePoll;
  QLabel* lblCorePollUnit;
  // TR069
  QGroupBox* gbCWMPDBasic;
  QRadioButton* rbCWMPDIPv4;
  QRadioButton* rbCWMPDIPv6;
  QLabel* lblCWMPDListenAddr;
  QComboBox* cbCWMPDListenAddr;
  QLabel* lblCWMPDListenPort;
  QLineEdit* edtCWMPDListenPort;
  QLabel* lblCWMPDConnectionNum;
  QLineEdit* edtCWMPDConnectionNum;
  QLabel* lblCWMPDDefaultTimeout;
  QLineEdit* edtCWMPDDefaultTimeout;
  QLabel* lblCWMPDUnit;
  QLabel* lblCWMPDMaxEnvelopes;
  QLineEdit* edtCWMPDMaxEnvelopes;
  QLabel* lblCWMPDRegisterDir;
  QLineEdit* edtCWMPDRegisterDir;
  QGroupBox* gbCWMPDAuth;
  QLabel* lblCWMPDAuthMode;
  QComboBox* cbCWMPDAuthMode;
  QLabel* lblCWMPDAuthUsername;
  QLineEdit* edtCWMPDAuthUsername;
  QLabel* lblCWMPDAuthPassword;
  QLineEdit* edtCWMPDAuthPassword;
  QGroupBox* gbCWMPDEncryption;
  QCheckBox* cbCWMPDHttps;
  QLabel* lblCWMPDEncryptionMode;
  QComboBox* cbCWMPDEncryptionMode;
  QLabel* lblCWMPDCertFileName;
  QLineEdit* edtCWMPDCertFileName;
  QPushButton* btnCWMDCertFileName;
  QLabel* lblCWMPDCertPassword;
  QLineEdit* edtCWMPDCertPassword;
  // Database
  QLabel* lblDatabaseType;
  QComboBox* cbDatabaseType;
  QLabel* lblDatabaseIP;
  QLineEdit* edtDatabaseIP;
  QLabel* lblDatabasePort;
  QLineEdit* edtDatabasePort;
  QLabel* lblDatabaseName;
  QLineEdit* edtDatabaseName;
  QLabel* lblDatabaseUsername;
  QLineEdit* edtDatabaseUsername;
  QLabel* lblDatabasePassword;
  QLineEdit* edtDatabasePassword;
  QLabel* lblMainPoolSize;
  QLineEdit* edtMainPoolSize;
  QLabel* lblTR069PoolSize;
  QLineEdit* edtTR069PoolSize;
  // Logging
  QLabel* lblLogDirName;
  QLineEdit* edtLogDirName;
  QLabel* lblLevel[8];   // lblMainModule .. lblCWMPDModule
  QComboBox* cbLevel[8];  // cbMainModule .. cbCWMPDModule

 private:
  ServerSettings& held() { return held_; }
  void buildGeneral();
  void buildMainComm();
  void buildTr069();
  void buildDatabase();
  void buildLogging();
  void initTab(int tab);
  void showOutOfRangeNotes();
  // A tab's save checks its boxes and sets its keys in the open file; `after` then receives what
  // the console changes in itself, which runs only once the file was written.
  using AfterWrite = std::function<void()>;
  bool saveGeneral(void* ini, AfterWrite& after);
  bool saveMainComm(void* ini, AfterWrite& after);
  bool saveTr069(void* ini, AfterWrite& after);
  bool saveDatabase(void* ini, AfterWrite& after);
  bool saveLogging(void* ini, AfterWrite& after);
  AfterWrite keepHeld(const ServerSettings& s);
  bool fail(QWidget* focus, unsigned textId);
  bool failText(QWidget* focus, const QString& text);
  // The box's whole text as an integer; false (after text `textId`) when it is none.
  bool intOf(QLineEdit* edit, unsigned textId, long long& value);
  // Integer check then range check; on a range failure the box shows `held` again. The held value
  // itself always passes, so a file's value outside the range is written back as it was.
  bool checkedInt(QLineEdit* edit, unsigned textId, long long low, long long high, int held, int& out);
  // Not empty and an address of the family (after the page's text for it).
  bool checkedListenAddress(QComboBox* box, const std::string& address, int family);
  // Port, connection limit and time-out of a listener, each held value in and checked value out.
  bool checkedListener(QLineEdit* portBox, QLineEdit* connectionBox, QLineEdit* timeoutBox, int& port,
                       int& connections, int& timeout);
  bool passwordTooLong(QLineEdit* edit, const std::string& password);

  ServerSettings& held_;
  const std::function<void()> languageChanged_;
};

// Dotted IPv4 address text: four groups of one to three digits, each below 256.
bool isValidIpAddress(const std::string& text);
// A listen address of the family (1 IPv4, 2 IPv6): dotted IPv4, and for IPv6 also an IPv6 address.
bool isValidListenAddress(const std::string& text, int family);
// A database server: an IPv4 or IPv6 address or a host name (letters, digits, "-" and ".", the last
// label not all digits).
bool isValidHostAddress(const std::string& text);
