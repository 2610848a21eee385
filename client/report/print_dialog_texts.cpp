#include "client/report/print_dialog_texts.h"

#include <QCoreApplication>
#include <cstring>

#include "plugins/host/langtext.h"

namespace {

// Qt's English text and the language table's id for it; the English table holds the same text.
struct QtText {
  const char* source;
  unsigned id;
};
constexpr QtText kTexts[] = {
    {"Printer", 63570},        {"&Name:", 63571},           {"P&roperties", 63572},    {"Location:", 63573},
    {"Type:", 63574},          {"Output &file:", 63575},    {"&Options >>", 63576},    {"&Options <<", 63577},
    {"&Print", 63578},         {"Print", 63579},            {"Cancel", 63580},         {"Options", 63581},
    {"Print range", 63582},    {"Print all", 63583},        {"Pages from", 63584},     {"to", 63585},
    {"Current Page", 63586},   {"Selection", 63587},        {"Copies", 63588},         {"Copies:", 63589},
    {"Collate", 63590},        {"Reverse", 63591},          {"Color Mode", 63592},     {"Color", 63593},
    {"Grayscale", 63594},      {"Duplex Printing", 63595},  {"None", 63596},           {"Long side", 63597},
    {"Short side", 63598},     {"Print Preview", 63599},    {"Page setup", 63600},     {"Close", 63601},
    {"&Cancel", 63602},        {"OK", 63603},               {"&OK", 63604},            {"Next page", 63605},
    {"Previous page", 63606},  {"First page", 63607},       {"Last page", 63608},      {"Fit width", 63609},
    {"Fit page", 63610},       {"Zoom in", 63611},          {"Zoom out", 63612},       {"Portrait", 63613},
    {"Landscape", 63614},      {"Show single page", 63615}, {"Show facing pages", 63616},
    {"Show overview of all pages", 63617},                  {"Print to File (PDF)", 63618},
    {"Page Setup", 63619},     {"Local file", 63620},       {"Write PDF file", 63621},
};

}  // namespace

PrintDialogTexts::PrintDialogTexts() { QCoreApplication::installTranslator(this); }

PrintDialogTexts::~PrintDialogTexts() { QCoreApplication::removeTranslator(this); }

QString PrintDialogTexts::translate(const char*, const char* sourceText, const char*, int) const {
  if (!sourceText) return {};
  for (const QtText& t : kTexts)
    if (std::strcmp(t.source, sourceText) == 0) return QString::fromStdString(LoadLangString(t.id));
  return {};
}
