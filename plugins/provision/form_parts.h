#pragma once
// What the template dialogs share: message boxes with language text 1 as caption, the hub
// address of the context, and the UTF-8 byte limits the module counts in.
#include <QPlainTextEdit>
#include <QString>
#include <string>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/messagebox.h"
#include "plugins/common/form_text.h"
#include "plugins/provision/content_text.h"

namespace qarv::provision {

namespace provision_forms {

// A box with language text `id`, caption text 1, and `type` (buttons and icon); the answer.
inline int Box(QWidget* owner, unsigned id, unsigned type = vcl::MB_OK) {
  return vcl::MessageBox(owner, qarv::plugin::LangText(id), qarv::plugin::LangText(1), type);
}
inline int BoxText(QWidget* owner, const QString& text, unsigned type = vcl::MB_OK) {
  return vcl::MessageBox(owner, text, qarv::plugin::LangText(1), type);
}
inline int BoxText(QWidget* owner, const std::string& text, unsigned type = vcl::MB_OK) {
  return BoxText(owner, qarv::plugin::QText(text), type);
}

struct HubAddress {
  std::string host;
  int port = 0;
  std::string login;
};
inline HubAddress AddressOf(const PluginContext* context) {
  return context ? HubAddress{context->hubHost, context->hubPort, context->loginName} : HubAddress{};
}

// A content memo's lines joined by CR LF (the box keeps its lines apart by itself), and back; the
// bytes as they are (content_text.h).
inline std::string MemoText(const QPlainTextEdit* memo) {
  return qarv::plugin::WithCrLf(ContentBytes(memo->toPlainText()));
}
inline void SetMemoText(QPlainTextEdit* memo, const std::string& text) {
  QString q = ContentQText(text);
  q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  memo->setPlainText(q);
}

// Text 18 with `maxBytes` when the UTF-8 text of `edit` is longer (the module counts bytes):
// the edit takes the focus and the answer is true.
bool checkEditLength(long long maxBytes, QWidget* edit);

}  // namespace provision_forms

}  // namespace qarv::provision
