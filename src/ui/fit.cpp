#include "ui/fit.h"

#include <QFormLayout>
#include <QLabel>
#include <cstdlib>

namespace t32::ui {

void WrapCaptions(QFormLayout* form, int width) {
  if (!form) return;
  for (int r = 0; r < form->rowCount(); ++r) {
    QLayoutItem* item = form->itemAt(r, QFormLayout::LabelRole);
    auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    if (!label || label->sizeHint().width() <= width) continue;
    // Two lines broken at the blank nearest the middle: the row takes the height of both
    // (a word-wrapped label in a form row would be cut to one line's height).
    QString text = label->text();
    int mid = int(text.size()) / 2, best = -1;
    for (int i = 0; i < int(text.size()); ++i)
      if (text[i] == ' ' && (best < 0 || std::abs(i - mid) < std::abs(best - mid))) best = i;
    if (best < 0) continue;
    text[best] = '\n';
    label->setText(text);
  }
}

}  // namespace t32::ui
