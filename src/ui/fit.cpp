#include "ui/fit.h"

#include <QFormLayout>
#include <QLabel>

namespace t32::ui {

void WrapCaptions(QFormLayout* form, int width) {
  if (!form) return;
  for (int r = 0; r < form->rowCount(); ++r) {
    QLayoutItem* item = form->itemAt(r, QFormLayout::LabelRole);
    auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    if (!label || label->sizeHint().width() <= width) continue;
    label->setWordWrap(true);
    label->setMaximumWidth(width);
  }
}

}  // namespace t32::ui
