/*
 * Builds a settings page of five tabs over one ServerSettings object, checks what is typed and
 * writes the tab in front to server.ini. The constructor creates the widgets, sets the texts by
 * language and then fills the tabs from held(). To save, a tab's save method checks a copy of the
 * settings and puts it into the open ini handle, bbtnSaveClick saves the file, and the closure
 * left in "after" then updates the held settings. When a check or the file save fails, held()
 * keeps its old values. Odd values already in the file are listed under the tabs and survive a
 * save if left alone.
 */
#include "server/console/Configurationfrm.h"

#include <QStringList>
#include <QStyle>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QTabBar>
#include <QVBoxLayout>
#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/toolbelt/passwordstore.h"
#include "platform/toolbelt/tcpport.h"
#include "platform/vcl/messagebox.h"
#include "server/common/langlib.h"
#include "server/common/logfolder.h"
#include "server/console/Onlineusersfrm.h"
#include "server/console/Taskprocessfrm.h"
#include "server/console/Welcomefrm.h"
#include "server/console/consoleglobals.h"
#include "server/console/pagewidgets.h"

namespace {

QString num(long long v) { return QString::number(v); }
std::string trimmed(const QString& s) { return s.trimmed().toStdString(); }

// A password box's text, or the held password itself when the box still shows it: a held password
// need not be UTF-8 (the factory ones are not), and the box's text would change its bytes.
std::string typedOrHeld(const QString& text, const std::string& heldPassword) {
  // The comparison works because initTab fills the box through the same fromStdString conversion:
  // equal text means that nobody typed a new password, so the original bytes are returned.
  return text == QString::fromStdString(heldPassword) ? heldPassword : text.toStdString();
}

// Boxes of a disabled group are painted in the button-face colour, enabled ones in the window colour.
void paintBox(QLineEdit* box, bool windowColour) {
  // The colours come from the style's standard palette, not the box's own, because an earlier call
  // may already have changed the box's Base colour.
  QPalette p = box->palette();
  p.setColor(QPalette::Base, windowColour ? box->style()->standardPalette().color(QPalette::Base)
                                          : box->style()->standardPalette().color(QPalette::Button));
  box->setPalette(p);
}

// A maxLength of 0 leaves Qt's own limit in place. The parent widget owns the new box and deletes
// it.
QLineEdit* edit(QWidget* parent, const char* text, int maxLength = 0) {
  auto* e = new QLineEdit(text, parent);
  if (maxLength > 0) e->setMaxLength(maxLength);
  return e;
}

// Labels go to column 0, fields to column 1 and the optional unit to column 2; tabGrid's stretch
// relies on column 3 staying free.
void addRow(QGridLayout* grid, int row, QLabel* label, QWidget* field, QLabel* unit = nullptr) {
  grid->addWidget(label, row, 0);
  grid->addWidget(field, row, 1);
  if (unit) grid->addWidget(unit, row, 2);
}

// A tab's grid: labels left, fields right, rows packed at the top.
QGridLayout* tabGrid(QWidget* tab) {
  auto* outer = new QVBoxLayout(tab);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  grid->setColumnMinimumWidth(1, 160);
  // Column 3 holds no widget. It takes the spare width, so the fields stay next to their labels
  // when the window grows.
  grid->setColumnStretch(3, 1);
  outer->addLayout(grid);
  outer->addStretch(1);
  return grid;
}

// The ranges of the page's numbers: what the servers' readers take, so that no working file is cut.
struct IntRange {
  // Both ends belong to the range. They are long long so that a typed number beyond int can still
  // be compared before it is narrowed.
  long long low;
  long long high;
  bool holds(long long v) const { return low <= v && v <= high; }
};
constexpr IntRange kPortRange{toolbelt::kTcpPortLowest, toolbelt::kTcpPortHighest};
// One descriptor per connection; a Linux process can open at most 1,048,576.
constexpr IntRange kConnectionRange{1, 1000000};
// The hub and the endpoint count these in milliseconds in an int.
constexpr IntRange kTimeoutRange{1, 2147483};
// The upper ends of these ranges must fit an int, because checkedInt narrows the accepted number
// to int. For timeouts the limit is tighter: 2147483 seconds make 2147483000 ms, which fits, while
// 2147484 seconds would pass 2147483647.
constexpr IntRange kPollTimeRange{1, INT_MAX};
// MariaDB serves at most 100,000 connections.
constexpr IntRange kPoolRange{1, 100000};
// Any: the endpoint answers at least 1.
constexpr IntRange kEnvelopesRange{INT_MIN, INT_MAX};

// Room for the widest number of the range, sign included.
int widthOf(IntRange r) {
  // Both ends are measured because the low one can be the longer: INT_MIN has 11 characters with
  // its sign, INT_MAX has 10. For 1..100000 the result is 6.
  return static_cast<int>(std::max(std::to_string(r.low).size(), std::to_string(r.high).size()));
}

constexpr const char* kPasswordTooLong = "A password may have at most 57 characters.";
constexpr const char* kSaveFailed = "The settings could not be written to server.ini.";
constexpr const char* kLogFolderNotPlain = "The log folder must be a folder name without \"/\" or \"\\\".";
constexpr unsigned kTextOutOfRange = 971;  // server.ini [%s] %s = %s ... (%s)
// This text and the next are fetched through textOr, which falls back to English when the language
// library has no such entry.
constexpr unsigned kTextListenAddress = 972;
constexpr unsigned kTextHostAddress = 973;
// The order matters: the entries fill the combo box as they stand, and index 0 is taken to mean no
// authentication.
constexpr const char* kAuthModes[] = {"None", "MD5", "Basic"};
// The position in this list is the number stored as SSLMode, so entries must not be reordered;
// "TLS_V1_2" is stored as 5.
constexpr const char* kSslModes[] = {"SSL_V2", "SSL_V3", "SSL_V23", "TLS_V1", "TLS_V1_1", "TLS_V1_2", "DTLS_V1"};
// Must equal the number of entries in kSslModes. It guards the combo box index and gives the upper
// end, 6, in the note about SSLMode.
constexpr int kSslModeCount = 7;

QString textOr(unsigned id, const char* english) {
  const QString text = LangText(id);
  return text.isEmpty() ? QString(english) : text;
}

// One line per held value that the page cannot show as it is.
QStringList outOfRangeNotes(const ServerSettings& s) {
  // Stays empty when the page can show the settings as they are; showOutOfRangeNotes then hides
  // its label.
  QStringList notes;
  // The four strings go to the text in the order section, key, value, permitted range.
  auto note = [&](const char* section, const char* key, const std::string& value, const std::string& range) {
    notes << QString::fromStdString(FormatLangString(kTextOutOfRange, "%s%s%s%s", section, key, value.c_str(),
                                                     range.c_str()));
  };
  // Writes a range as the note shows it, for example "1..100000".
  auto span = [](IntRange r) { return std::to_string(r.low) + ".." + std::to_string(r.high); };
  struct IntKey {
    const char* section;
    const char* key;
    int value;
    IntRange range;
  };
  // Uses the same ranges as the save methods, so a number noted here is one that could not be
  // typed in anew. MaxEnvelopes is absent because its range covers the whole of int. A new numeric
  // setting needs a row here and a matching check in its save method.
  const IntKey ints[] = {
      {"CORE", "ListenPort", s.CoreListenPort, kPortRange},
      {"CORE", "MaxConnection", s.CoreMaxConnection, kConnectionRange},
      {"CORE", "DefaultTimeout", s.CoreDefaultTimeout, kTimeoutRange},
      {"CORE", "UserPollTime", s.UserPollTime, kPollTimeRange},
      {"CWMPD", "ListenPort", s.CwmpdListenPort, kPortRange},
      {"CWMPD", "MaxConnection", s.CwmpdMaxConnection, kConnectionRange},
      {"CWMPD", "DefaultTimeout", s.CwmpdDefaultTimeout, kTimeoutRange},
      {"CORE", "DataBasePort", s.DataBasePort, kPortRange},
      {"CORE", "DataBaseConnPoolSize", s.CoreDataBaseConnPoolSize, kPoolRange},
      {"CWMPD", "DataBaseConnPoolSize", s.CwmpdDataBaseConnPoolSize, kPoolRange},
  };
  for (const IntKey& k : ints)
    if (!k.range.holds(k.value)) note(k.section, k.key, std::to_string(k.value), span(k.range));
  // A number outside the list has no combo box entry to show it. With SSLMode 7 the note gives the
  // range "0..6".
  if (s.SSLMode < 0 || s.SSLMode >= kSslModeCount)
    note("CWMPD", "SSLMode", std::to_string(s.SSLMode), span({0, kSslModeCount - 1}));
  // The comparison is exact, letter case included, so "md5" is noted. This agrees with findText in
  // initTab, which would not find it either.
  if (std::find(std::begin(kAuthModes), std::end(kAuthModes), s.ConnRequestAuthMode) == std::end(kAuthModes))
    note("CWMPD", "ConnRequestAuthMode", s.ConnRequestAuthMode, "None, MD5, Basic");
  if (s.DataBaseType != "MYSQL") note("CORE", "DataBaseType", s.DataBaseType, "MYSQL");
  for (int i = 0; i < LogModuleCount; ++i)
    if (s.LogLevels[i] < 0 || s.LogLevels[i] > 7) note("LOG", kLogLevelKeys[i], std::to_string(s.LogLevels[i]), "0..7");
  return notes;
}

}  // namespace

bool isValidIpAddress(const std::string& text) {
  if (text.size() < 7 || text.size() > 15) return false;
  int digits = 0, dots = 0, value = 0;
  for (char c : text) {
    if (c == '.') {
      if (digits == 0 || value >= 256) return false;
      if (++dots > 3) return false;
      digits = 0;
      value = 0;
    } else if (c >= '0' && c <= '9') {
      // Three digits at most keep value at 999 or less, so the multiplication below cannot
      // overflow.
      if (++digits > 3) return false;
      value = value * 10 + (c - '0');
    } else {
      return false;
    }
  }
  return dots == 3 && digits >= 1 && value < 256;
}

namespace {

bool isIpv6Address(const std::string& text) {
  in6_addr address{};
  // inet_pton returns 1 just for a well-formed address; 0 means malformed text and -1 an
  // unsupported family. The parsed bytes are not used.
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace

// Family 2 stands for IPv6 and 1 for IPv4, as the radio buttons are stored. An IPv4 address passes
// with either family, while "::1" needs family 2.
bool isValidListenAddress(const std::string& text, int family) {
  return isValidIpAddress(text) || (family == 2 && isIpv6Address(text));
}

// Takes an IPv4 or IPv6 address or a host name. A name is cut at its dots and each label checked
// on its own, by the usual DNS limits of 253 characters in all and 63 per label.
bool isValidHostAddress(const std::string& text) {
  if (isValidIpAddress(text) || isIpv6Address(text)) return true;
  if (text.empty() || text.size() > 253) return false;
  std::size_t from = 0;
  bool lastAllDigits = false;
  while (true) {
    // When no dot is left, npos makes substr take the rest of the text as the last label.
    const std::size_t dot = text.find('.', from);
    const std::string label = text.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    // An empty label comes from a leading, doubled or final dot, so "db..lan" and "db.lan." are
    // refused here.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    // Set again for each label, so after the loop it tells about the last one alone.
    lastAllDigits = true;
    for (char c : label) {
      const bool digit = c >= '0' && c <= '9';
      if (!digit && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') return false;
      lastAllDigits = lastAllDigits && digit;
    }
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  return !lastAllDigits;
}

// The order of steps matters: the build methods must have created the widgets before the signals
// are connected and before texts and values are set. The languageChanged callback may be empty;
// saveGeneral tests it before the call.
TConfigurationForm::TConfigurationForm(ServerSettings& held, std::function<void()> languageChanged, QWidget* parent)
    : QWidget(parent), held_(held), languageChanged_(std::move(languageChanged)) {
  setObjectName("ConfigurationForm");
  setWindowTitle("Configuration");
  setMinimumSize(464, 431);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 6);
  layout->setSpacing(4);
  Panel1 = MakeTitleBar("Configuration", this);
  PageControl1 = new QTabWidget(this);
  TabSheet1 = new QWidget;
  TabSheet2 = new QWidget;
  TabSheet3 = new QWidget;
  TabSheet4 = new QWidget;
  TabSheet5 = new QWidget;
  // The tab order must match the TabGeneral to TabLogging values, since bbtnSaveClick and
  // bbtnCancelClick use the current index to choose what to save or reload. The caption texts from
  // 802 on follow the same order.
  PageControl1->addTab(TabSheet1, "General");
  PageControl1->addTab(TabSheet2, "MainComm");
  PageControl1->addTab(TabSheet3, "TR069");
  PageControl1->addTab(TabSheet4, "Database");
  PageControl1->addTab(TabSheet5, "Logging");
  for (int i = 0; i < 5; ++i) PageControl1->tabBar()->setTabTextColor(i, QColor(0, 160, 0));
  buildGeneral();
  buildMainComm();
  buildTr069();
  buildDatabase();
  buildLogging();

  // Has to exist before InitServerConfig runs at the end of the constructor, because that call
  // sets its text and decides whether it is visible.
  lblOutOfRange = new QLabel(this);
  lblOutOfRange->setObjectName("lblOutOfRange");
  lblOutOfRange->setWordWrap(true);
  lblOutOfRange->setStyleSheet("color: #a00000;");
  lblOutOfRange->setContentsMargins(8, 0, 8, 0);
  lblOutOfRange->hide();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  bbtnCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "Cancel(&X)", this);
  bbtnSave = new QPushButton(style()->standardIcon(QStyle::SP_DialogApplyButton), "Save(&S)", this);
  buttons->addWidget(bbtnCancel);
  buttons->addWidget(bbtnSave);
  buttons->addSpacing(8);
  layout->addWidget(Panel1);
  layout->addWidget(PageControl1, 1);
  layout->addWidget(lblOutOfRange);
  layout->addLayout(buttons);
  connect(bbtnCancel, &QPushButton::clicked, this, [this] { bbtnCancelClick(); });
  connect(bbtnSave, &QPushButton::clicked, this, [this] { bbtnSaveClick(); });
  // This signal also fires when code changes the index, so initTab blocks it while it fills the
  // tab.
  connect(cbCWMPDAuthMode, &QComboBox::currentIndexChanged, this, [this] { cbCWMPDAuthModeChange(); });
  // The clicked signal comes from the user's click and not from setChecked, so initTab can set the
  // box without running this handler.
  connect(cbCWMPDHttps, &QCheckBox::clicked, this, [this] { cbCWMPDHttpsClick(); });
  connect(btnCWMDCertFileName, &QPushButton::clicked, this, [this] { btnCWMDCertFileNameClick(); });

  // The texts come first because this call resets both address boxes; InitServerConfig then puts
  // the held addresses back.
  InitGUILanguageResource();
  InitServerConfig();
}

TConfigurationForm::~TConfigurationForm() {
  // The global pointer is cleared only if it still points to this form, so destroying an older
  // form does not lose a newer one.
  if (_ConfigurationForm == this) _ConfigurationForm = nullptr;
}

void TConfigurationForm::buildGeneral() {
  QGridLayout* grid = tabGrid(TabSheet1);
  cbAutoStart = new QCheckBox("Start the server programs when the console starts", TabSheet1);
  lblLocal = new QLabel("Localization", TabSheet1);
  cbLocal = new QComboBox(TabSheet1);
  // The index carries the meaning, not the text: saveGeneral reads 0 as Chinese and 1 as English,
  // so translated entries must keep this order.
  cbLocal->addItems({"Chinese", "English"});
  cbLocal->setCurrentIndex(0);
  grid->addWidget(cbAutoStart, 0, 0, 1, 2);
  addRow(grid, 1, lblLocal, cbLocal);
}

void TConfigurationForm::buildMainComm() {
  QGridLayout* grid = tabGrid(TabSheet2);
  // Radio buttons under one parent exclude each other. This small widget gives the pair a group of
  // its own, and the TR069 tab does the same for its pair.
  auto* family = new QWidget(TabSheet2);
  auto* familyLayout = new QHBoxLayout(family);
  familyLayout->setContentsMargins(0, 0, 0, 0);
  rbCoreIPv4 = new QRadioButton("IPv4", family);
  rbCoreIPv6 = new QRadioButton("IPv6", family);
  familyLayout->addWidget(rbCoreIPv4);
  familyLayout->addWidget(rbCoreIPv6);
  familyLayout->addStretch(1);
  lblCoreListenAddr = new QLabel("Listen Addr", TabSheet2);
  cbCoreListenAddr = new QComboBox(TabSheet2);
  cbCoreListenAddr->setEditable(true);
  cbCoreListenAddr->setInsertPolicy(QComboBox::NoInsert);
  cbCoreListenAddr->addItem("Any Addr");
  lbCoreListenPort = new QLabel("Listen Port", TabSheet2);
  // The numbers given to edit() here and below are passing ones: InitServerConfig overwrites them
  // with the held settings before the constructor ends.
  edtCoreListenPort = edit(TabSheet2, "3000", widthOf(kPortRange));
  lblCoreConnectSize = new QLabel("Conn Number", TabSheet2);
  edtCoreConnectNum = edit(TabSheet2, "100", widthOf(kConnectionRange));
  lblCoreDefaultTimeout = new QLabel("Timeout", TabSheet2);
  edtDefaultTimeout = edit(TabSheet2, "5", widthOf(kTimeoutRange));
  lblCoreUnit = new QLabel("Seconds", TabSheet2);
  lblOnlinePoll = new QLabel("Online User Poll Time", TabSheet2);
  edtOnlinePoll = edit(TabSheet2, "30", widthOf(kPollTimeRange));
  lblCorePollUnit = new QLabel("Seconds", TabSheet2);
  grid->addWidget(family, 0, 1);
  addRow(grid, 1, lblCoreListenAddr, cbCoreListenAddr);
  addRow(grid, 2, lbCoreListenPort, edtCoreListenPort);
  addRow(grid, 3, lblCoreConnectSize, edtCoreConnectNum);
  addRow(grid, 4, lblCoreDefaultTimeout, edtDefaultTimeout, lblCoreUnit);
  addRow(grid, 5, lblOnlinePoll, edtOnlinePoll, lblCorePollUnit);
}

// The left column holds the listener settings, the right one the authentication group above the
// encryption group. The last two switch their fields on and off through cbCWMPDAuthModeChange and
// cbCWMPDHttpsClick.
void TConfigurationForm::buildTr069() {
  auto* columns = new QHBoxLayout(TabSheet3);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  columns->addLayout(left, 1);
  columns->addLayout(right, 1);

  gbCWMPDBasic = new QGroupBox("Basic", TabSheet3);
  auto* basic = new QGridLayout(gbCWMPDBasic);
  auto* family = new QWidget(gbCWMPDBasic);
  auto* familyLayout = new QHBoxLayout(family);
  familyLayout->setContentsMargins(0, 0, 0, 0);
  rbCWMPDIPv4 = new QRadioButton("IPv4", family);
  rbCWMPDIPv6 = new QRadioButton("IPv6", family);
  familyLayout->addWidget(rbCWMPDIPv4);
  familyLayout->addWidget(rbCWMPDIPv6);
  familyLayout->addStretch(1);
  lblCWMPDListenAddr = new QLabel("Listen Addr", gbCWMPDBasic);
  cbCWMPDListenAddr = new QComboBox(gbCWMPDBasic);
  cbCWMPDListenAddr->setEditable(true);
  cbCWMPDListenAddr->setInsertPolicy(QComboBox::NoInsert);
  lblCWMPDListenPort = new QLabel("Listen Port", gbCWMPDBasic);
  edtCWMPDListenPort = edit(gbCWMPDBasic, "8000", widthOf(kPortRange));
  lblCWMPDConnectionNum = new QLabel("Conn Number", gbCWMPDBasic);
  edtCWMPDConnectionNum = edit(gbCWMPDBasic, "100", widthOf(kConnectionRange));
  lblCWMPDDefaultTimeout = new QLabel("Timeout", gbCWMPDBasic);
  edtCWMPDDefaultTimeout = edit(gbCWMPDBasic, "30", widthOf(kTimeoutRange));
  lblCWMPDUnit = new QLabel("Seconds", gbCWMPDBasic);
  lblCWMPDMaxEnvelopes = new QLabel("Max Envelopes", gbCWMPDBasic);
  // Negative numbers are accepted here, so the box has room for 11 characters, enough for
  // "-2147483648".
  edtCWMPDMaxEnvelopes = edit(gbCWMPDBasic, "1", widthOf(kEnvelopesRange));
  lblCWMPDRegisterDir = new QLabel("Register Dir", gbCWMPDBasic);
  edtCWMPDRegisterDir = edit(gbCWMPDBasic, "/acs");
  basic->addWidget(family, 0, 1, 1, 2);
  addRow(basic, 1, lblCWMPDListenAddr, cbCWMPDListenAddr);
  addRow(basic, 2, lblCWMPDListenPort, edtCWMPDListenPort);
  addRow(basic, 3, lblCWMPDConnectionNum, edtCWMPDConnectionNum);
  addRow(basic, 4, lblCWMPDDefaultTimeout, edtCWMPDDefaultTimeout, lblCWMPDUnit);
  addRow(basic, 5, lblCWMPDMaxEnvelopes, edtCWMPDMaxEnvelopes);
  addRow(basic, 6, lblCWMPDRegisterDir, edtCWMPDRegisterDir);
  // Row 7 is empty and takes the spare height, which keeps the rows above it together.
  basic->setRowStretch(7, 1);
  left->addWidget(gbCWMPDBasic, 1);

  gbCWMPDAuth = new QGroupBox("Auth", TabSheet3);
  auto* auth = new QGridLayout(gbCWMPDAuth);
  lblCWMPDAuthMode = new QLabel("Auth Mode", gbCWMPDAuth);
  cbCWMPDAuthMode = new QComboBox(gbCWMPDAuth);
  // Fills the list in array order, so "None" gets index 0, the value the handlers and saveTr069
  // test for.
  for (const char* mode : kAuthModes) cbCWMPDAuthMode->addItem(mode);
  lblCWMPDAuthUsername = new QLabel("User Name", gbCWMPDAuth);
  edtCWMPDAuthUsername = edit(gbCWMPDAuth, "");
  lblCWMPDAuthPassword = new QLabel("Password", gbCWMPDAuth);
  edtCWMPDAuthPassword = edit(gbCWMPDAuth, "");
  edtCWMPDAuthPassword->setEchoMode(QLineEdit::Password);
  addRow(auth, 0, lblCWMPDAuthMode, cbCWMPDAuthMode);
  addRow(auth, 1, lblCWMPDAuthUsername, edtCWMPDAuthUsername);
  addRow(auth, 2, lblCWMPDAuthPassword, edtCWMPDAuthPassword);
  right->addWidget(gbCWMPDAuth);

  gbCWMPDEncryption = new QGroupBox("Encryption", TabSheet3);
  auto* enc = new QGridLayout(gbCWMPDEncryption);
  cbCWMPDHttps = new QCheckBox("https", gbCWMPDEncryption);
  lblCWMPDEncryptionMode = new QLabel("Encryption Mode", gbCWMPDEncryption);
  cbCWMPDEncryptionMode = new QComboBox(gbCWMPDEncryption);
  for (const char* mode : kSslModes) cbCWMPDEncryptionMode->addItem(mode);
  lblCWMPDCertFileName = new QLabel("Cert File", gbCWMPDEncryption);
  auto* certRow = new QWidget(gbCWMPDEncryption);
  auto* certLayout = new QHBoxLayout(certRow);
  certLayout->setContentsMargins(0, 0, 0, 0);
  edtCWMPDCertFileName = edit(certRow, "");
  // The path cannot be typed; a new one comes from the file dialog behind the "..." button. As the
  // box takes no focus either, saveTr069 puts the focus on that button when the path is missing.
  edtCWMPDCertFileName->setReadOnly(true);
  edtCWMPDCertFileName->setFocusPolicy(Qt::NoFocus);
  // Painted once in the disabled colour and left so, whether https is on or off, because the box
  // never takes typing.
  paintBox(edtCWMPDCertFileName, false);
  btnCWMDCertFileName = new QPushButton("...", certRow);
  btnCWMDCertFileName->setFixedWidth(28);
  certLayout->addWidget(edtCWMPDCertFileName, 1);
  certLayout->addWidget(btnCWMDCertFileName);
  lblCWMPDCertPassword = new QLabel("Cert Password", gbCWMPDEncryption);
  edtCWMPDCertPassword = edit(gbCWMPDEncryption, "");
  edtCWMPDCertPassword->setEchoMode(QLineEdit::Password);
  enc->addWidget(cbCWMPDHttps, 0, 0, 1, 2);
  addRow(enc, 1, lblCWMPDEncryptionMode, cbCWMPDEncryptionMode);
  addRow(enc, 2, lblCWMPDCertFileName, certRow);
  addRow(enc, 3, lblCWMPDCertPassword, edtCWMPDCertPassword);
  right->addWidget(gbCWMPDEncryption);
  right->addStretch(1);
}

void TConfigurationForm::buildDatabase() {
  QGridLayout* grid = tabGrid(TabSheet4);
  lblDatabaseType = new QLabel("Database Type", TabSheet4);
  cbDatabaseType = new QComboBox(TabSheet4);
  // The single entry means that another type held in the file leaves the box without a selection.
  // saveDatabase then keeps the held type.
  cbDatabaseType->addItem("MYSQL");
  lblDatabaseIP = new QLabel("Connect string/ip", TabSheet4);
  edtDatabaseIP = edit(TabSheet4, "127.0.0.1");
  lblDatabasePort = new QLabel("Connect Port", TabSheet4);
  edtDatabasePort = edit(TabSheet4, "3000", widthOf(kPortRange));
  lblDatabaseName = new QLabel("Database Name", TabSheet4);
  edtDatabaseName = edit(TabSheet4, "");
  lblDatabaseUsername = new QLabel("Database User", TabSheet4);
  edtDatabaseUsername = edit(TabSheet4, "root");
  lblDatabasePassword = new QLabel("Database Password", TabSheet4);
  edtDatabasePassword = edit(TabSheet4, "");
  edtDatabasePassword->setEchoMode(QLineEdit::Password);
  lblMainPoolSize = new QLabel("Main Pool Size", TabSheet4);
  edtMainPoolSize = edit(TabSheet4, "50", widthOf(kPoolRange));
  lblTR069PoolSize = new QLabel("TR069 Pool Size", TabSheet4);
  edtTR069PoolSize = edit(TabSheet4, "50", widthOf(kPoolRange));
  addRow(grid, 0, lblDatabaseType, cbDatabaseType);
  addRow(grid, 1, lblDatabaseIP, edtDatabaseIP);
  addRow(grid, 2, lblDatabasePort, edtDatabasePort);
  addRow(grid, 3, lblDatabaseName, edtDatabaseName);
  addRow(grid, 4, lblDatabaseUsername, edtDatabaseUsername);
  addRow(grid, 5, lblDatabasePassword, edtDatabasePassword);
  addRow(grid, 6, lblMainPoolSize, edtMainPoolSize);
  addRow(grid, 7, lblTR069PoolSize, edtTR069PoolSize);
}

void TConfigurationForm::buildLogging() {
  QGridLayout* grid = tabGrid(TabSheet5);
  lblLogDirName = new QLabel("Log Dir Name", TabSheet5);
  edtLogDirName = edit(TabSheet5, "log");
  addRow(grid, 0, lblLogDirName, edtLogDirName);
  // The order is that of the LogLevels array: caption i names the module whose level is
  // LogLevels[i]. The texts from 837 on follow it too.
  static const char* const captions[8] = {"Main Module",      "Core Module",   "Admin Module",     "Inventory Module",
                                          "Provision Module", "Alert Module",  "Telemetry Module", "TR069 Module"};
  for (int i = 0; i < 8; ++i) {
    lblLevel[i] = new QLabel(captions[i], TabSheet5);
    cbLevel[i] = new QComboBox(TabSheet5);
    // The index of a name is the level number itself, so initTab and saveLogging use it without
    // conversion.
    for (const char* name : kLogLevelNames) cbLevel[i]->addItem(name);
    cbLevel[i]->setCurrentIndex(7);
    // Row 0 is taken by the folder name, so module i sits in row i + 1.
    addRow(grid, i + 1, lblLevel[i], cbLevel[i]);
  }
}

void TConfigurationForm::InitGUILanguageResource() {
  // Without a library the English captions from the build methods stay in place.
  if (!HasLangLibrary()) return;
  Panel1->setText(LangText(532));
  // The five tab captions are texts 802 to 806, in tab order.
  for (int i = 0; i < 5; ++i) PageControl1->setTabText(i, LangText(802 + static_cast<unsigned>(i)));
  cbAutoStart->setText(LangText(807));
  lblLocal->setText(LangText(808));
  {
    // clear() and addItems() change the current index; the blocker keeps those passing changes
    // from being signalled.
    QSignalBlocker block(cbLocal);
    cbLocal->clear();
    cbLocal->addItems({LangText(809), LangText(810)});
    // 2052 is the language number this page uses for Chinese; every other number selects English.
    cbLocal->setCurrentIndex(GLanguageID == 2052 ? 0 : 1);
  }
  for (QLabel* l : {lblCoreListenAddr, lblCWMPDListenAddr}) l->setText(LangText(811));
  for (QLabel* l : {lbCoreListenPort, lblCWMPDListenPort}) l->setText(LangText(812));
  for (QLabel* l : {lblCoreConnectSize, lblCWMPDConnectionNum}) l->setText(LangText(813));
  for (QLabel* l : {lblCoreDefaultTimeout, lblCWMPDDefaultTimeout}) l->setText(LangText(814));
  for (QLabel* l : {lblCoreUnit, lblCorePollUnit, lblCWMPDUnit}) l->setText(LangText(815));
  lblOnlinePoll->setText(LangText(847));
  gbCWMPDBasic->setTitle(LangText(817));
  gbCWMPDAuth->setTitle(LangText(818));
  gbCWMPDEncryption->setTitle(LangText(819));
  QLabel* tr069[] = {lblCWMPDMaxEnvelopes, lblCWMPDRegisterDir,    lblCWMPDAuthMode,     lblCWMPDAuthUsername,
                     lblCWMPDAuthPassword, lblCWMPDEncryptionMode, lblCWMPDCertFileName, lblCWMPDCertPassword};
  // The array order is the order of the text numbers, 820 to 827. A label added in the middle
  // would shift the captions after it.
  for (int i = 0; i < 8; ++i) tr069[i]->setText(LangText(820 + static_cast<unsigned>(i)));
  QLabel* database[] = {lblDatabaseType,     lblDatabaseIP,       lblDatabasePort, lblDatabaseName,
                        lblDatabaseUsername, lblDatabasePassword, lblMainPoolSize, lblTR069PoolSize};
  // Texts 828 to 835, again matched to the labels by position alone.
  for (int i = 0; i < 8; ++i) database[i]->setText(LangText(828 + static_cast<unsigned>(i)));
  lblLogDirName->setText(LangText(836));
  for (int i = 0; i < 8; ++i) lblLevel[i]->setText(LangText(837 + static_cast<unsigned>(i)));
  bbtnCancel->setText(LangText(845));
  bbtnSave->setText(LangText(846));
  for (QComboBox* c : {cbCoreListenAddr, cbCWMPDListenAddr}) {
    // This drops the address being shown, so InitServerConfig has to follow. The constructor and
    // the closure in saveGeneral both call it next.
    c->clear();
    c->addItem("0.0.0.0");
    c->setCurrentIndex(0);
  }
}

void TConfigurationForm::InitServerConfig() {
  // Reloads the five tabs, so anything typed but not saved is lost on each of them.
  for (int tab = TabGeneral; tab <= TabLogging; ++tab) initTab(tab);
  showOutOfRangeNotes();
}

void TConfigurationForm::showOutOfRangeNotes() {
  const QStringList notes = outOfRangeNotes(held());
  // The notes are computed from the held settings and not from the boxes, so typing alone does not
  // change them; a save does.
  lblOutOfRange->setText(notes.join('\n'));
  lblOutOfRange->setToolTip(notes.join('\n'));
  lblOutOfRange->setVisible(!notes.isEmpty());
}

// Copies the held values of one tab into its widgets and leaves the other tabs alone. A value that
// a list lacks is shown as no selection, index -1, which the save methods read as "keep what is
// held".
void TConfigurationForm::initTab(int tab) {
  const ServerSettings& s = held();
  // The wildcard address is the list's first entry and is selected by index; another address goes
  // into the edit line without joining the list.
  auto showAddress = [](QComboBox* box, const std::string& address) {
    if (address == "0.0.0.0") box->setCurrentIndex(0);
    else box->setEditText(QString::fromStdString(address));
  };
  switch (tab) {
    case TabGeneral: {
      cbAutoStart->setChecked(s.AutoStart != 0);
      // The language comes from the running console's GLanguageID, not from the held settings.
      cbLocal->setCurrentIndex(GLanguageID == 2052 ? 0 : 1);
      break;
    }
    case TabMainComm: {
      (s.CoreListenAF == 1 ? rbCoreIPv4 : rbCoreIPv6)->setChecked(true);
      showAddress(cbCoreListenAddr, s.CoreListenAddr);
      edtCoreListenPort->setText(num(s.CoreListenPort));
      edtCoreConnectNum->setText(num(s.CoreMaxConnection));
      edtDefaultTimeout->setText(num(s.CoreDefaultTimeout));
      edtOnlinePoll->setText(num(s.UserPollTime));
      break;
    }
    case TabTr069: {
      (s.CwmpdListenAF == 1 ? rbCWMPDIPv4 : rbCWMPDIPv6)->setChecked(true);
      showAddress(cbCWMPDListenAddr, s.CwmpdListenAddr);
      edtCWMPDListenPort->setText(num(s.CwmpdListenPort));
      edtCWMPDConnectionNum->setText(num(s.CwmpdMaxConnection));
      edtCWMPDDefaultTimeout->setText(num(s.CwmpdDefaultTimeout));
      edtCWMPDMaxEnvelopes->setText(num(s.MaxEnvelopes));
      edtCWMPDRegisterDir->setText(QString::fromStdString(s.RegisterDir));
      {
        // Otherwise the index change would run cbCWMPDAuthModeChange, which does the same enabling
        // and filling as the lines below.
        QSignalBlocker block(cbCWMPDAuthMode);
        // findText returns -1 for a mode that is not in the list, and the box then shows nothing.
        cbCWMPDAuthMode->setCurrentIndex(cbCWMPDAuthMode->findText(QString::fromStdString(s.ConnRequestAuthMode)));
      }
      // No selection, -1, counts as authentication too, so with an unknown mode the name and
      // password can still be edited.
      bool auth = cbCWMPDAuthMode->currentIndex() != 0;
      for (QWidget* w : std::initializer_list<QWidget*>{lblCWMPDAuthUsername, edtCWMPDAuthUsername,
                                                        lblCWMPDAuthPassword, edtCWMPDAuthPassword})
        w->setEnabled(auth);
      paintBox(edtCWMPDAuthUsername, auth);
      paintBox(edtCWMPDAuthPassword, auth);
      edtCWMPDAuthUsername->setText(QString::fromStdString(s.ConnRequestUsername));
      edtCWMPDAuthPassword->setText(QString::fromStdString(s.ConnRequestPassword));
      bool https = s.IsHttps != 0;
      cbCWMPDHttps->setChecked(https);
      for (QWidget* w : std::initializer_list<QWidget*>{lblCWMPDEncryptionMode, cbCWMPDEncryptionMode,
                                                        lblCWMPDCertFileName, btnCWMDCertFileName,
                                                        lblCWMPDCertPassword, edtCWMPDCertPassword})
        w->setEnabled(https);
      paintBox(edtCWMPDCertPassword, https);
      // SSLMode 5 selects "TLS_V1_2"; a number such as 9 selects nothing, and saveTr069 then
      // leaves it as it is.
      cbCWMPDEncryptionMode->setCurrentIndex(s.SSLMode >= 0 && s.SSLMode < kSslModeCount ? s.SSLMode : -1);
      edtCWMPDCertFileName->setText(QString::fromStdString(s.SSLCertFileName));
      edtCWMPDCertPassword->setText(QString::fromStdString(s.SSLCertPassword));
      break;
    }
    case TabDatabase: {
      // -1 for a type other than "MYSQL" clears the selection instead of showing a type that the
      // settings do not hold.
      int type = cbDatabaseType->findText(QString::fromStdString(s.DataBaseType));
      cbDatabaseType->setCurrentIndex(type);
      edtDatabaseIP->setText(QString::fromStdString(s.DataBaseHost));
      edtDatabasePort->setText(num(s.DataBasePort));
      edtDatabaseName->setText(QString::fromStdString(s.DataBaseName));
      edtDatabaseUsername->setText(QString::fromStdString(s.DataBaseUser));
      edtDatabasePassword->setText(QString::fromStdString(s.DataBasePWD));
      edtMainPoolSize->setText(num(s.CoreDataBaseConnPoolSize));
      edtTR069PoolSize->setText(num(s.CwmpdDataBaseConnPoolSize));
      break;
    }
    case TabLogging: {
      edtLogDirName->setText(QString::fromStdString(s.LogDirName));
      // A level outside 0..7 gives an empty box, which saveLogging passes over.
      for (int i = 0; i < 8; ++i) cbLevel[i]->setCurrentIndex(s.LogLevels[i] >= 0 && s.LogLevels[i] <= 7 ? s.LogLevels[i] : -1);
      break;
    }
    default: break;
  }
}

// Restores the tab in front alone; unsaved input on the other tabs stays.
void TConfigurationForm::bbtnCancelClick() { initTab(PageControl1->currentIndex()); }

// Choosing "None" empties and disables the name and password boxes but does not touch the held
// values. Choosing another mode fills them from held() again, so text typed before the change is
// lost.
void TConfigurationForm::cbCWMPDAuthModeChange() {
  bool auth = cbCWMPDAuthMode->currentIndex() != 0;
  for (QWidget* w : std::initializer_list<QWidget*>{lblCWMPDAuthUsername, edtCWMPDAuthUsername, lblCWMPDAuthPassword,
                                                    edtCWMPDAuthPassword})
    w->setEnabled(auth);
  paintBox(edtCWMPDAuthUsername, auth);
  paintBox(edtCWMPDAuthPassword, auth);
  edtCWMPDAuthUsername->setText(auth ? QString::fromStdString(held().ConnRequestUsername) : QString());
  edtCWMPDAuthPassword->setText(auth ? QString::fromStdString(held().ConnRequestPassword) : QString());
}

// Works like the authentication switch: turning https off clears the fields, turning it on brings
// back the held mode, file and password. A file picked but not saved is gone after switching off
// and on.
void TConfigurationForm::cbCWMPDHttpsClick() {
  bool https = cbCWMPDHttps->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{lblCWMPDEncryptionMode, cbCWMPDEncryptionMode, lblCWMPDCertFileName,
                                                    btnCWMDCertFileName, lblCWMPDCertPassword, edtCWMPDCertPassword})
    w->setEnabled(https);
  paintBox(edtCWMPDCertPassword, https);
  const int mode = held().SSLMode;
  // The index is -1 when https is off and also when the held mode is not in the list.
  cbCWMPDEncryptionMode->setCurrentIndex(https && mode >= 0 && mode < kSslModeCount ? mode : -1);
  edtCWMPDCertFileName->setText(https ? QString::fromStdString(held().SSLCertFileName) : QString());
  edtCWMPDCertPassword->setText(https ? QString::fromStdString(held().SSLCertPassword) : QString());
}

void TConfigurationForm::btnCWMDCertFileNameClick() {
  QString file = QFileDialog::getOpenFileName(this, QString(), QString(), QString(), nullptr,
                                              QFileDialog::DontUseNativeDialog);
  // The dialog returns an empty string when it is cancelled; the path shown before then stays.
  if (!file.isEmpty()) edtCWMPDCertFileName->setText(file);
}

// Returns true when the number is outside the range, after a warning that names both limits, and
// false when it is fine. Callers must mind that this is the reverse of checkedInt.
bool TConfigurationForm::CheckIntRange(long long low, long long high, QLineEdit* box) {
  // checkedInt calls this after intOf has accepted the text, so the box holds a whole number here.
  long long value = std::strtoll(box->text().toUtf8().constData(), nullptr, 10);
  if (low <= value && value <= high) return false;
  std::string text = FormatLangString(13, "%s%s", std::to_string(low).c_str(), std::to_string(high).c_str());
  vcl::MessageBox(this, QString::fromStdString(text), LangText(1), vcl::MB_OK | vcl::MB_ICONWARNING);
  box->setFocus();
  return true;
}

// The result is false in every case, so a check can show its message and leave with a single
// "return fail(...)".
bool TConfigurationForm::failText(QWidget* focus, const QString& text) {
  focus->setFocus();
  ShowLangMessage(this, text, vcl::MB_OK | vcl::MB_ICONINFORMATION);
  return false;
}

bool TConfigurationForm::fail(QWidget* focus, unsigned textId) { return failText(focus, LangText(textId)); }

// An empty box, letters or a number too large for long long clear ok; the message with textId is
// then shown and the caller has to stop.
bool TConfigurationForm::intOf(QLineEdit* box, unsigned textId, long long& value) {
  bool ok = false;
  value = box->text().toLongLong(&ok);
  if (!ok) return fail(box, textId);
  return true;
}

// Reads a whole number and checks its range, but lets the held value through unchanged, even
// outside the range. With 200000 held for a pool limited to 1..100000, leaving 200000 passes;
// typing 150000 brings the warning and puts 200000 back. On failure "out" is not written.
bool TConfigurationForm::checkedInt(QLineEdit* box, unsigned textId, long long low, long long high, int heldValue,
                                    int& out) {
  long long value = 0;
  if (!intOf(box, textId, value)) return false;
  if (value != heldValue && CheckIntRange(low, high, box)) {
    box->setText(num(heldValue));
    return false;
  }
  // The cast loses nothing: the value is either inside a range that fits an int or equal to
  // heldValue, which is an int.
  out = static_cast<int>(value);
  return true;
}

// An empty address has its own message. For a malformed one the text depends on the family,
// because with family 2 both kinds of address are allowed.
bool TConfigurationForm::checkedListenAddress(QComboBox* box, const std::string& address, int family) {
  if (address.empty()) return fail(box, 952);
  if (isValidListenAddress(address, family)) return true;
  if (family == 1) return fail(box, 15);
  return failText(box, textOr(kTextListenAddress, "Please enter a valid IPv4 or IPv6 address."));
}

bool TConfigurationForm::checkedListener(QLineEdit* portBox, QLineEdit* connectionBox, QLineEdit* timeoutBox,
                                         int& port, int& connections, int& timeout) {
  // The && chain stops at the first bad box, so the user gets one message at a time. Each variable
  // is passed twice, as the held value (a copy) and as the place for the result, so the caller
  // must fill it with the held number first.
  return checkedInt(portBox, 953, kPortRange.low, kPortRange.high, port, port) &&
         checkedInt(connectionBox, 954, kConnectionRange.low, kConnectionRange.high, connections, connections) &&
         checkedInt(timeoutBox, 955, kTimeoutRange.low, kTimeoutRange.high, timeout, timeout);
}

// Returns true, after showing the message, when the password is too long. A caller must refuse the
// save in that case.
bool TConfigurationForm::passwordTooLong(QLineEdit* box, const std::string& password) {
  if (password.size() <= PASSWORD_STORE_MAX_PLAIN) return false;
  failText(box, kPasswordTooLong);
  return true;
}

// Opens the ini file, lets the current tab's save method check and write its part, and saves the
// file. Once ini_open has succeeded, each way out closes the handle.
void TConfigurationForm::bbtnSaveClick() {
  ini_t ini = ini_open(ServerIniPath().c_str());
  if (!ini) {
    ShowLangMessage(this, LangText(951), vcl::MB_OK | vcl::MB_ICONERROR);
    return;
  }
  bool written = false;
  // Filled by the save method with what is left to do after the file is saved. It is dropped unrun
  // if the save fails.
  AfterWrite after;
  switch (PageControl1->currentIndex()) {
    case TabGeneral: written = saveGeneral(ini, after); break;
    case TabMainComm: written = saveMainComm(ini, after); break;
    case TabTr069: written = saveTr069(ini, after); break;
    case TabDatabase: written = saveDatabase(ini, after); break;
    case TabLogging: written = saveLogging(ini, after); break;
    default: break;
  }
  // The save method has already told the user what is wrong, so this path closes the handle
  // without another message and without saving the file.
  if (!written) {
    ini_close(ini);
    return;
  }
  bool saved = ini_save(ini) == 1;
  ini_close(ini);
  if (!saved) {
    ShowLangMessage(this, kSaveFailed, vcl::MB_OK | vcl::MB_ICONERROR);
    return;
  }
  // The console takes the new values only now that the file holds them.
  if (after) after();
  // The saved values may have corrected something, so the list of notes is built again from the
  // updated settings.
  showOutOfRangeNotes();
  ShowLangMessage(this, LangText(969), vcl::MB_OK | vcl::MB_ICONINFORMATION);
}

bool TConfigurationForm::saveGeneral(void* handle, AfterWrite& after) {
  // The handle is the one bbtnSaveClick opened; that method also closes it, so the save methods
  // must not.
  ini_t ini = static_cast<ini_t>(handle);
  // A value that means what the page shows (AutoStart 2, LanguageID 1041 for English) stays as it is.
  const int autoStart = cbAutoStart->isChecked() ? (held().AutoStart != 0 ? held().AutoStart : 1) : 0;
  // Reads the number now in the file because GLanguageID may differ from it, for example after the
  // fallback to 1033 below.
  const int filed = ini_get_int_value(ini, "MAIN", "LanguageID", 1033);
  // Choosing Chinese gives 2052. Choosing English keeps a filed number other than 2052, such as
  // 1041, and turns a filed 2052 into 1033.
  const int languageId = cbLocal->currentIndex() == 0 ? 2052 : (filed != 2052 ? filed : 1033);
  // Only a change between Chinese and not Chinese counts. Going from 1033 to 1041 shows the same
  // language, so the library is not loaded again.
  const bool otherLanguage = (languageId == 2052) != (GLanguageID == 2052);
  if (!WriteGeneral(ini, languageId, autoStart)) return failText(cbLocal, kSaveFailed);
  // The closure runs after this method has returned, so it captures the locals by value.
  after = [this, autoStart, languageId, otherLanguage] {
    held().AutoStart = autoStart;
    GLanguageID = languageId;
    if (otherLanguage) {
      // The old library is released before the new one is loaded, and the texts below are set only
      // after that.
      FreeLangLibrary();
      if (LoadLangLibrary(GLanguageID) != 0) GLanguageID = 1033;  // as at start: on without a library
    }
    if (languageChanged_) languageChanged_();
    InitGUILanguageResource();
    // This refills the address boxes reset by the call above. It reloads the other tabs too, so
    // saving this tab discards unsaved input there.
    InitServerConfig();
    // The other pages may not exist at this moment; their global pointers are tested before use.
    if (_WelcomeForm) _WelcomeForm->InitGUILanguageResource();
    if (_OnlineUsersForm) _OnlineUsersForm->InitGUILanguageResource();
    if (_TaskProcessForm) {
      _TaskProcessForm->InitGUILanguageResource();
      _TaskProcessForm->RepaintList();
    }
  };
  return true;
}

// The closure keeps its own copy of the settings. It replaces the whole structure, which is right
// because the save methods start from a copy of held() and so carry the other tabs' values along.
TConfigurationForm::AfterWrite TConfigurationForm::keepHeld(const ServerSettings& s) {
  return [this, s] { held() = s; };
}

bool TConfigurationForm::saveMainComm(void* handle, AfterWrite& after) {
  ini_t ini = static_cast<ini_t>(handle);
  // The checks write into this copy, so a failure halfway through leaves the held settings as they
  // were.
  ServerSettings s = held();
  std::string address = trimmed(cbCoreListenAddr->currentText());
  const int family = rbCoreIPv4->isChecked() ? 1 : 2;
  if (!checkedListenAddress(cbCoreListenAddr, address, family)) return false;
  // The three numbers go straight into the copy, which also supplies the held values to compare
  // with.
  if (!checkedListener(edtCoreListenPort, edtCoreConnectNum, edtDefaultTimeout, s.CoreListenPort, s.CoreMaxConnection,
                       s.CoreDefaultTimeout))
    return false;
  if (!checkedInt(edtOnlinePoll, 970, kPollTimeRange.low, kPollTimeRange.high, s.UserPollTime, s.UserPollTime))
    return false;
  s.CoreListenAddr = address;
  s.CoreListenAF = family;
  // This puts the values into the open ini; bbtnSaveClick saves the file afterwards, and the
  // closure set below waits for that.
  if (!WriteMainComm(ini, s)) return failText(cbCoreListenAddr, kSaveFailed);
  after = keepHeld(s);
  return true;
}

bool TConfigurationForm::saveTr069(void* handle, AfterWrite& after) {
  ini_t ini = static_cast<ini_t>(handle);
  ServerSettings s = held();
  std::string address = trimmed(cbCWMPDListenAddr->currentText());
  const int family = rbCWMPDIPv4->isChecked() ? 1 : 2;
  if (!checkedListenAddress(cbCWMPDListenAddr, address, family)) return false;
  if (!checkedListener(edtCWMPDListenPort, edtCWMPDConnectionNum, edtCWMPDDefaultTimeout, s.CwmpdListenPort,
                       s.CwmpdMaxConnection, s.CwmpdDefaultTimeout))
    return false;
  // MaxEnvelopes is read into a variable of its own and joins the copy further down with the other
  // checked values.
  int envelopes = 0;
  if (!checkedInt(edtCWMPDMaxEnvelopes, 956, kEnvelopesRange.low, kEnvelopesRange.high, s.MaxEnvelopes, envelopes))
    return false;
  std::string registerDir = trimmed(edtCWMPDRegisterDir->text());
  if (registerDir.empty()) return fail(edtCWMPDRegisterDir, 957);
  // As in initTab, no selection counts as authentication, so a mode unknown to the list still
  // needs a name and a password.
  bool withAuth = cbCWMPDAuthMode->currentIndex() != 0;
  std::string user = trimmed(edtCWMPDAuthUsername->text());
  std::string password = typedOrHeld(edtCWMPDAuthPassword->text().trimmed(), s.ConnRequestPassword);
  // With "None" the boxes are empty, so checking them would block the save.
  if (withAuth) {
    if (user.empty()) return fail(edtCWMPDAuthUsername, 958);
    if (password.empty()) return fail(edtCWMPDAuthPassword, 959);
    if (passwordTooLong(edtCWMPDAuthPassword, password)) return false;
  }
  bool withCert = cbCWMPDHttps->isChecked();
  std::string certFile = trimmed(edtCWMPDCertFileName->text());
  std::string certPassword = typedOrHeld(edtCWMPDCertPassword->text().trimmed(), s.SSLCertPassword);
  if (withCert) {
    // The focus goes to the "..." button because the path box cannot take it.
    if (certFile.empty()) return fail(btnCWMDCertFileName, 960);
    if (passwordTooLong(edtCWMPDCertPassword, certPassword)) return false;
  }
  s.CwmpdListenAF = family;
  s.CwmpdListenAddr = address;
  s.MaxEnvelopes = envelopes;
  s.RegisterDir = registerDir;
  // No mode chosen: the file's own mode (one the list lacks) stays.
  if (cbCWMPDAuthMode->currentIndex() >= 0) s.ConnRequestAuthMode = cbCWMPDAuthMode->currentText().toStdString();
  // With "None" the held name and password stay in the copy, which lets cbCWMPDAuthModeChange
  // bring them back when a mode is chosen again.
  if (withAuth) {
    s.ConnRequestUsername = user;
    s.ConnRequestPassword = password;
  }
  s.IsHttps = withCert ? 1 : 0;
  // With https off the held mode, file and password are kept in the same way; only IsHttps changes
  // to 0.
  if (withCert) {
    // An index of -1 means the held number has no entry in the list. It stays, and its note
    // remains under the tabs.
    if (cbCWMPDEncryptionMode->currentIndex() >= 0) s.SSLMode = cbCWMPDEncryptionMode->currentIndex();
    s.SSLCertFileName = certFile;
    s.SSLCertPassword = certPassword;
  }
  if (!WriteTr069(ini, s, withAuth, withCert)) return failText(edtCWMPDRegisterDir, kSaveFailed);
  after = keepHeld(s);
  return true;
}

bool TConfigurationForm::saveDatabase(void* handle, AfterWrite& after) {
  ini_t ini = static_cast<ini_t>(handle);
  ServerSettings s = held();
  // The checks follow the order of the boxes on the tab, so the first message concerns the topmost
  // bad field.
  std::string host = trimmed(edtDatabaseIP->text());
  if (host.empty()) return fail(edtDatabaseIP, 961);
  if (!isValidHostAddress(host))
    return failText(edtDatabaseIP, textOr(kTextHostAddress, "Please enter a valid address or host name of the database server."));
  if (!checkedInt(edtDatabasePort, 962, kPortRange.low, kPortRange.high, s.DataBasePort, s.DataBasePort)) return false;
  std::string name = trimmed(edtDatabaseName->text());
  if (name.empty()) return fail(edtDatabaseName, 963);
  std::string user = trimmed(edtDatabaseUsername->text());
  if (user.empty()) return fail(edtDatabaseUsername, 964);
  // As typed; empty is a database account without a password, which the servers take.
  std::string password = typedOrHeld(edtDatabasePassword->text(), s.DataBasePWD);
  // Checked before WriteDatabase is called; on failure nothing has been put into the ini.
  if (passwordTooLong(edtDatabasePassword, password)) return false;
  if (!checkedInt(edtMainPoolSize, 966, kPoolRange.low, kPoolRange.high, s.CoreDataBaseConnPoolSize,
                  s.CoreDataBaseConnPoolSize))
    return false;
  if (!checkedInt(edtTR069PoolSize, 967, kPoolRange.low, kPoolRange.high, s.CwmpdDataBaseConnPoolSize,
                  s.CwmpdDataBaseConnPoolSize))
    return false;
  // Without a selection the held type, which the list lacks, is kept instead of being overwritten
  // with an empty text.
  if (cbDatabaseType->currentIndex() >= 0) s.DataBaseType = cbDatabaseType->currentText().toStdString();
  s.DataBaseHost = host;
  s.DataBaseName = name;
  s.DataBaseUser = user;
  s.DataBasePWD = password;
  if (!WriteDatabase(ini, s)) return failText(edtDatabasePassword, kSaveFailed);
  after = keepHeld(s);
  return true;
}

bool TConfigurationForm::saveLogging(void* handle, AfterWrite& after) {
  ini_t ini = static_cast<ini_t>(handle);
  ServerSettings s = held();
  std::string dir = trimmed(edtLogDirName->text());
  if (dir.empty()) return fail(edtLogDirName, 968);
  // The server programs take only a plain folder name and log into their default folder otherwise.
  if (!isPlainFolderName(dir)) return failText(edtLogDirName, kLogFolderNotPlain);
  s.LogDirName = dir;
  // A module without a selection keeps its held level. If LogLevels[2] is 9, its box is empty and
  // 9 is written back until the user picks a level.
  for (int i = 0; i < 8; ++i)
    if (cbLevel[i]->currentIndex() >= 0) s.LogLevels[i] = cbLevel[i]->currentIndex();
  if (!WriteLogging(ini, s)) return failText(edtLogDirName, kSaveFailed);
  // As on the other tabs, the new levels and folder reach held() only after bbtnSaveClick has
  // saved the file.
  after = keepHeld(s);
  return true;
}
