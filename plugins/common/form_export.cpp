#include "plugins/common/form_export.h"

#include <QApplication>
#include <QString>
#include <QWidget>
#include <stdexcept>

#include "plugins/host/langtext.h"
#include "platform/vcl/messagebox.h"

namespace qarv::plugin {

namespace {
void* gLanguageModule = nullptr;
}  // namespace

void* LanguageModule() { return gLanguageModule; }

void BeginFormExport(void* languageModule, void* /*hostApplication*/) {
  gLanguageModule = languageModule;
  UseLangLibrary(languageModule);
}

QWidget* FormOwner(PluginContext* context) { return context ? context->OwnerWindow() : nullptr; }

int ShowExportFailure(std::exception_ptr failure) {
  QString text = QStringLiteral("Unknown error");
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
  }
  if (!text.isEmpty() && text.back() > QChar('.')) text += '.';
  try {
    vcl::MessageBox(nullptr, text, QApplication::applicationName(), vcl::MB_OK | vcl::MB_ICONERROR);
  } catch (...) {
  }
  return 0;
}

int FormNotAvailable(void* languageModule, void* hostApplication, void* context, const char* caption) {
  return GuardedExport([&] {
    BeginFormExport(languageModule, hostApplication);
    vcl::MessageBox(FormOwner(static_cast<PluginContext*>(context)),
                    QStringLiteral("\"%1\" is not available in this version.").arg(QString::fromUtf8(caption)),
                    QApplication::applicationName(), vcl::MB_OK | vcl::MB_ICONINFORMATION);
    return 0;
  });
}

int GuardedExport(const std::function<int()>& body, int onFailure) {
  try {
    return body();
  } catch (...) {
    ShowExportFailure(std::current_exception());
    return onFailure;
  }
}

}  // namespace qarv::plugin

extern "C" int DllEntryPoint(void* /*module*/, unsigned long /*reason*/, void* /*reserved*/) { return 1; }

namespace {
// The entry hears of the unload as well: reason 0, when dlclose or the end of the process runs the
// library's destructors.
__attribute__((destructor)) void libraryUnload() { DllEntryPoint(nullptr, 0, nullptr); }
}  // namespace
