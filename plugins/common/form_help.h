#pragma once
// F1 and the title bar's help button of a plug-in form: both open the form's help topic, named by
// a language text, in the help file of the client's language.
#include <functional>

class PluginContext;
class QWidget;

namespace qarv::plugin {

// Calls `help` when F1 is pressed in the form or its help button is used; the form then shows the
// help button in its title bar.
void BindFormHelp(QWidget* form, std::function<void()> help);

// Shows the topic of the help key `keyTextId` (a language text) through the context's help index,
// in the Chinese or English help file as the client's language flag says.
void ShowPluginFormHelp(const PluginContext* context, unsigned keyTextId);

}  // namespace qarv::plugin
