#include "ui/fit.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QStyle>
#include <algorithm>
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

void FitHeadings(QHeaderView* h) {
  if (!h || h->orientation() != Qt::Horizontal || h->isHidden() || !h->model()) return;
  QFont bold = h->font();
  bold.setBold(true);
  const QFontMetrics fm(bold);
  const int last = h->count() - 1;
  for (int i = 0; i <= last; ++i) {
    if (h->isSectionHidden(i) || h->sectionResizeMode(i) != QHeaderView::Interactive) continue;
    if (i == last && h->stretchLastSection()) continue;
    int need = 0;
    for (const QString& line : h->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString().split('\n'))
      need = std::max(need, fm.horizontalAdvance(line));
    if (need == 0) continue;
    need += 2 * h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h) + 6;
    if (h->sectionSize(i) < need) h->resizeSection(i, need);
  }
}

namespace {

// Fits the headings of every header when it is shown, and again (once the change has settled)
// when its columns or their texts change.
class THeadingFit : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Show) return false;
    auto* h = qobject_cast<QHeaderView*>(o);
    if (!h || h->orientation() != Qt::Horizontal) return false;
    QPointer<QHeaderView> guarded(h);
    auto later = [guarded] {
      QTimer::singleShot(0, guarded, [guarded] { FitHeadings(guarded); });
    };
    if (!h->property("t32HeadingFit").toBool()) {
      h->setProperty("t32HeadingFit", true);
      connect(h, &QHeaderView::sectionCountChanged, h, later);
    }
    // The texts come from the model, which a view may change.
    QAbstractItemModel* m = h->model();
    if (m && h->property("t32HeadingModel").value<QObject*>() != m) {
      h->setProperty("t32HeadingModel", QVariant::fromValue<QObject*>(m));
      connect(m, &QAbstractItemModel::headerDataChanged, h, later);
      connect(m, &QAbstractItemModel::modelReset, h, later);
    }
    FitHeadings(h);
    return false;
  }
};

}  // namespace

void InstallHeadingFit() {
  static QPointer<THeadingFit> fit;
  if (fit || !qApp) return;
  fit = new THeadingFit(qApp);
  qApp->installEventFilter(fit);
}

}  // namespace t32::ui
