#pragma once
// Driving the plug-in's dialogs in tests as an operator would: every box answered and kept, a
// modal dialog acted on once it is up, the device picker ticked, the packets of a route found.
#include <QApplication>
#include <QFontMetrics>
#include <QTableView>
#include <gtest/gtest.h>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "plugins/host/langtext.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/common/Selectdevicefrm.h"
#include "plugins/provision/provision_forms.h"
#include "plugins/provision/tests/recording_relay.h"

using namespace qarv::provision;

namespace provision_test {

// Every box shown, answered with `answer` for Yes/No boxes and with the first button otherwise.
struct ShownBoxes {
  ShownBoxes() {
    previous = vcl::SetMessageBoxHook([this](const vcl::MessageBoxCall& call) {
      texts.push_back(call.text.toStdString());
      return (call.type & 0xf) == vcl::MB_YESNO ? answer : vcl::IDOK;
    });
  }
  ~ShownBoxes() { vcl::SetMessageBoxHook(previous); }
  // Whether the language text `id` was among the boxes shown.
  bool shown(unsigned id) const {
    for (const auto& t : texts)
      if (t == LoadLangString(id)) return true;
    return false;
  }
  // The texts shown, each in brackets.
  std::string all() const {
    std::string s;
    for (const auto& t : texts) s += "[" + t + "]";
    return s;
  }
  // The language texts of these ids, each in brackets: what all() gives when they were shown.
  static std::string of(std::initializer_list<unsigned> ids) {
    std::string s;
    for (unsigned id : ids) s += "[" + LoadLangString(id) + "]";
    return s;
  }
  std::vector<std::string> texts;
  int answer = vcl::IDYES;
  vcl::MessageBoxHook previous;
};

using vcltest::whenShown;

// A list's cell shows its text whole, and again on hover.
inline void expectShownWhole(QTableView* list, int row, int column) {
  const QModelIndex cell = list->model()->index(row, column);
  const QString text = cell.data().toString();
  EXPECT_FALSE(text.isEmpty());
  EXPECT_GE(list->columnWidth(column), QFontMetrics(list->font()).horizontalAdvance(text)) << text.toStdString();
  EXPECT_NE(cell.data(Qt::ToolTipRole).toString().indexOf(text.toHtmlEscaped()), -1) << "on hover";
}

// Once the device picker is up, ticks the devices of these ids and presses OK.
inline void pickDevicesWhenShown(std::set<int> ids) {
  whenShown<TSelectDeviceForm>([ids](TSelectDeviceForm& picker) {
    for (std::size_t i = 0; i < picker.devices.size(); ++i) picker.checkMarks[i] = ids.count(picker.devices[i].id);
    picker.btnOk->click();
  });
}

struct Route {
  int module, group, command;
  bool operator==(const Route&) const = default;
};
inline Route routeOf(const Bytes& p) { return {p[1], p[2], p[3]}; }
inline std::vector<Bytes> packetsOf(const std::vector<Bytes>& packets, Route r) {
  std::vector<Bytes> out;
  for (const auto& p : packets)
    if (routeOf(p) == r) out.push_back(p);
  return out;
}

}  // namespace provision_test
