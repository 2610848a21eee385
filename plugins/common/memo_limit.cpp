#include "plugins/common/memo_limit.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <memory>

namespace qarv::plugin {

namespace {

struct Inserted {
  int position = 0;
  int added = 0;
  bool cutting = false;
};

}  // namespace

void LimitMemoBytes(QPlainTextEdit* memo, std::size_t maxBytes) {
  auto last = std::make_shared<Inserted>();
  QObject::connect(memo->document(), &QTextDocument::contentsChange, memo, [last](int position, int, int added) {
    last->position = position;
    last->added = added;
  });
  // The cut runs once the change is whole, not inside the document's own change.
  QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [memo, maxBytes, last] {
    if (last->cutting || last->added <= 0) return;
    const QString text = memo->toPlainText();
    long long excess = static_cast<long long>(text.toUtf8().size()) - static_cast<long long>(maxBytes);
    if (excess <= 0) return;
    const int end = std::min(static_cast<int>(text.size()), last->position + last->added);
    int start = end;
    while (excess > 0 && start > last->position) {
      int width = 1;
      if (start >= 2 && text[start - 1].isLowSurrogate() && text[start - 2].isHighSurrogate()) width = 2;
      if (start - width < last->position) break;
      start -= width;
      excess -= text.mid(start, width).toUtf8().size();
    }
    QTextCursor cursor(memo->document());
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    last->cutting = true;
    cursor.removeSelectedText();
    last->cutting = false;
    memo->setTextCursor(cursor);
  });
}

}  // namespace qarv::plugin
