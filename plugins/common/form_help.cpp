#include "plugins/common/form_help.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWhatsThis>
#include <QWidget>

#include "plugins/host/formhelp.h"
#include "plugins/host/langtext.h"
#include "plugins/host/plugin_context.h"

namespace qarv::plugin {

namespace {

class HelpFilter : public QObject {
 public:
  HelpFilter(QWidget* form, std::function<void()> help) : QObject(form), form_(form), help_(std::move(help)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ShortcutOverride:
      case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
          if (event->type() == QEvent::KeyPress) help_();
          event->accept();
          return true;
        }
        break;
      case QEvent::EnterWhatsThisMode:
        // The title bar's help button (announced to the application): no "what's this" pointer,
        // the topic of the form in front instead.
        if (!form_->isActiveWindow()) break;
        QWhatsThis::leaveWhatsThisMode();
        help_();
        return true;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* form_;
  std::function<void()> help_;
};

}  // namespace

void BindFormHelp(QWidget* form, std::function<void()> help) {
  form->setWindowFlag(Qt::WindowContextHelpButtonHint, true);
  auto* filter = new HelpFilter(form, std::move(help));
  form->installEventFilter(filter);
  qApp->installEventFilter(filter);
  // F1 typed into a child control reaches the form through the children's filter too.
  for (QWidget* child : form->findChildren<QWidget*>()) child->installEventFilter(filter);
}

void ShowPluginFormHelp(const PluginContext* context, unsigned keyTextId) {
  static const std::map<std::string, std::string> kNoIndex;
  ShowFormHelp(LoadLangString(keyTextId), context ? context->helpIndex : kNoIndex,
               ClientHelpFile(context && context->IsChinese()));
}

}  // namespace qarv::plugin
