#pragma once
// Language texts of the hub's window; the English design texts stand in when the language library
// lacks them.
#include <string>

#include "server/common/langlib.h"

struct HubText {
  unsigned id;
  const char* design;
};

constexpr HubText kTextCoreCaption{1601, "Server Core"};
constexpr HubText kTextRun{1602, "Run(&R)"};
constexpr HubText kTextStop{1603, "Stop(&S)"};
constexpr HubText kTextDbOpenFailed{1604, "DB Open Failed!"};

inline std::string hubText(const HubText& text) {
  std::string s = LoadLangString(text.id);
  return s.empty() ? text.design : s;
}
