/*
 * Keeps characters that code page 1251 cannot hold out of line edits. Fits encodes one code point
 * as UTF-8 and asks FitsCp1251; KeepCp1251 filters a string with it. TCp1251Validator rewrites the
 * input through KeepCp1251 and names what it dropped in a tooltip. TGuard, an application-wide
 * filter, gives that validator to every line edit that qualifies.
 */
#include "ui/text_guard.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QToolTip>

#include "model/cp1251.h"

namespace t32::ui {
namespace {

// ASCII always fits; longer code points use the UTF-8 bit layout, so U+0416 becomes 0xD0 0x96.
bool Fits(char32_t c) {
  char buf[5];
  std::size_t n = 0;
  // UTF-8 of one code point, checked by the model's own table.
  if (c < 0x80) {
    return true;
  } else if (c < 0x800) {
    buf[n++] = char(0xC0 | (c >> 6));
    buf[n++] = char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    buf[n++] = char(0xE0 | (c >> 12));
    buf[n++] = char(0x80 | ((c >> 6) & 0x3F));
    buf[n++] = char(0x80 | (c & 0x3F));
  } else {
    buf[n++] = char(0xF0 | (c >> 18));
    buf[n++] = char(0x80 | ((c >> 12) & 0x3F));
    buf[n++] = char(0x80 | ((c >> 6) & 0x3F));
    buf[n++] = char(0x80 | (c & 0x3F));
  }
  return FitsCp1251(std::string_view(buf, n));
}

class TGuard : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    const auto t = e->type();
    // Polish, FocusIn and DragEnter catch an edit as it appears, gains focus or receives a drop.
    // No event is ever consumed.
    if (t != QEvent::Polish && t != QEvent::FocusIn && t != QEvent::DragEnter) return false;
    auto* edit = qobject_cast<QLineEdit*>(o);
    if (edit && !edit->validator() && !edit->isReadOnly() && edit->echoMode() == QLineEdit::Normal)
      edit->setValidator(new TCp1251Validator(edit));
    return false;
  }
};

}  // namespace

QString KeepCp1251(const QString& text, QString* dropped) {
  QString kept;
  kept.reserve(text.size());
  // toUcs4 lets a character outside the BMP be judged as one code point, not as two surrogate
  // halves.
  for (char32_t c : text.toUcs4()) {
    if (Fits(c)) {
      kept += QString::fromUcs4(&c, 1);
    } else if (dropped) {
      QString s = QString::fromUcs4(&c, 1);
      if (!dropped->contains(s)) *dropped += s;
    }
  }
  return kept;
}

QString Cp1251Hint(const QString& dropped) {
  return QString::fromUtf8("Символы «%1» не вставлены: контроллер хранит тексты в кодировке cp1251, "
                           "в которой их нет.")
      .arg(dropped);
}

TCp1251Validator::TCp1251Validator(QLineEdit* edit) : QValidator(edit), edit_(edit) {}

QValidator::State TCp1251Validator::validate(QString& input, int& pos) const {
  QString dropped;
  QString kept = KeepCp1251(input, &dropped);
  // The result is always Acceptable, and input is left untouched when nothing was dropped.
  if (dropped.isEmpty()) return Acceptable;
  // The cursor stays after the same kept characters as before.
  int before = int(KeepCp1251(input.left(pos)).size());
  input = kept;
  pos = before;
  if (edit_) QToolTip::showText(edit_->mapToGlobal(QPoint(0, edit_->height())), Cp1251Hint(dropped), edit_);
  return Acceptable;
}

void InstallCp1251Guard() {
  static QPointer<TGuard> guard;
  // The static QPointer makes later calls no-ops while the guard lives; the guard is parented to
  // qApp. Nothing is installed before a QApplication exists.
  if (guard || !qApp) return;
  guard = new TGuard(qApp);
  qApp->installEventFilter(guard);
}

}  // namespace t32::ui
