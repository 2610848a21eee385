#pragma once
// The main window's commands that open a plug-in form: the menu item, the plug-in library and
// its form export, and what the command hands over.
struct PluginCommand {
  const char* item;        // the menu item whose OnClick this is (its tool button shares it)
  const char* library;     // plain file name in the program's folder
  const char* exportName;
  bool nullContext;        // the alarm forms receive no context
  bool statusText;         // the item's caption goes into status panel 0 first
  bool emptyTemplateName;  // deployTemplateName is emptied first
};

extern const PluginCommand kPluginCommands[];
extern const int kPluginCommandCount;

// Shortcuts of the main window's items, by item name.
struct ItemShortcut {
  const char* item;
  const char* keys;
};
extern const ItemShortcut kItemShortcuts[];
extern const int kItemShortcutCount;
