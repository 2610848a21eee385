#pragma once
// The main window's menu items in design order: where each sits, its caption and hint text ids,
// the tool button that shares its hint, and the design caption used without a language library.
#include <string>

struct MenuItemDesign {
  const char* name;
  const char* parent;  // a menu item, "MainMenu1", "pmDeviceGroup" or "pmListView"
  unsigned captionId;  // 0: separator
  unsigned hintId;
  const char* toolButton;  // "" when none
  const char* builtinCaption;
};

extern const MenuItemDesign kMenuItems[];
extern const int kMenuItemCount;

// The tool bar from left to right: tool buttons and the named separators ("ToolButton...").
extern const char* const kToolBarOrder[];
extern const int kToolBarCount;
