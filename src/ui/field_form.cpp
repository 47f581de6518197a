/*
 * Builds editor widgets from an item's field descriptions and moves values between those widgets
 * and an item. The constructor runs a TProbe through the probe item's Fields() to record each
 * field's description and kind by id. The widget makers then create widgets and register them by
 * id in widgets_. Show and Store both run a TMover through an item's Fields(): Show fills the
 * widgets and resets every edit mark, and Store writes back only what was edited since. F32, Ip
 * and Bytes fields never get a widget value.
 */
#include "ui/field_form.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <algorithm>
#include <cmath>

#include "model/item.h"
#include "ui/frames.h"
#include "ui/text_guard.h"

namespace t32::ui {

// Notes what each field is: its description and the visitor call that names it.
class TFieldForm::TProbe : public TFieldVisitor {
 public:
  explicit TProbe(std::map<std::string, TInfo>& out) : out_(out) {}
  void U8(const TField& f, std::uint8_t&) override { Put(f, TType::U8); }
  void U16(const TField& f, std::uint16_t&) override { Put(f, TType::U16); }
  void U32(const TField& f, std::uint32_t&) override { Put(f, TType::U32); }
  void I32(const TField& f, std::int32_t&) override { Put(f, TType::I32); }
  void F32(const TField& f, float&) override { Put(f, TType::F32); }
  void Text(const TField& f, std::string&) override { Put(f, TType::Text); }
  void Ip(const TField& f, std::uint32_t&) override { Put(f, TType::Ip); }
  void Bytes(const TField& f, void*, std::size_t) override { Put(f, TType::Bytes); }
  bool Reading() const override { return false; }

 private:
  // emplace leaves an id already recorded unchanged, so the first field with a given id wins.
  void Put(const TField& f, TType t) { out_.emplace(f.id, TInfo{f, t}); }
  std::map<std::string, TInfo>& out_;
};

// Moves values between the item and the form's widgets: showing (the item is written from)
// or storing (the item is read into, as from an image).
class TFieldForm::TMover : public TFieldVisitor {
 public:
  TMover(TFieldForm& form, bool storing) : form_(form), storing_(storing) {}
  void U8(const TField& f, std::uint8_t& v) override { Whole(f, v); }
  void U16(const TField& f, std::uint16_t& v) override { Whole(f, v); }
  void U32(const TField& f, std::uint32_t& v) override { Whole(f, v); }
  void I32(const TField& f, std::int32_t& v) override { Whole(f, v); }
  void F32(const TField&, float&) override {}
  void Text(const TField& f, std::string& v) override {
    auto* e = qobject_cast<QLineEdit*>(Widget(f));
    if (!e) return;
    if (!storing_)
      e->setText(QString::fromStdString(v));
    else if (e->isModified())
      v = e->text().toStdString();
  }
  void Ip(const TField&, std::uint32_t&) override {}
  void Bytes(const TField&, void*, std::size_t) override {}
  bool Reading() const override { return storing_; }

 private:
  QWidget* Widget(const TField& f) const {
    auto it = form_.widgets_.find(f.id);
    return it == form_.widgets_.end() ? nullptr : it->second;
  }
  bool Touched(const TField& f) const { return form_.touched_.count(f.id) > 0; }

  // Takes integer fields of any width and handles each of the three widget kinds the form makes
  // for them; an unrecognised widget is left alone.
  template <class T>
  void Whole(const TField& f, T& v) {
    QWidget* w = Widget(f);
    if (!w) return;
    // A scale of 0 counts as 1, so the division never fails. With scale 10, a stored 125 shows as
    // 12 because the integer division truncates, and an edited 12 stores as 120.
    const long long scale = f.scale ? f.scale : 1;
    const long long min = static_cast<long long>(f.min);
    if (auto* e = qobject_cast<TNumberEdit*>(w)) {
      if (!storing_) {
        e->SetValue(static_cast<long long>(v) / scale);
      } else if (e->isModified()) {
        long long x = e->Value() * scale;
        // The clamp applies only when the field has a real range. For min 0, max 100 and scale 10,
        // an entry of 15 gives 150, which is stored as 100. When min and max are both 0, the value
        // is not limited.
        if (f.max > f.min) x = std::clamp(x, min, static_cast<long long>(f.max));
        v = static_cast<T>(x);
      }
    } else if (auto* c = qobject_cast<TChooser*>(w)) {
      if (!storing_) {
        // The chooser's index is the value minus min. For min 1, a value of 3 selects index 2. A
        // value outside the list leaves nothing selected (-1).
        const long long i = static_cast<long long>(v) - min;
        c->setCurrentIndex(i >= 0 && i < c->count() ? static_cast<int>(i) : -1);
      } else if (Touched(f) && c->currentIndex() >= 0) {
        v = static_cast<T>(min + c->currentIndex());
      }
    } else if (auto* b = qobject_cast<QCheckBox*>(w)) {
      if (!storing_)
        b->setChecked(v != 0);
      else if (Touched(f))
        v = static_cast<T>(b->isChecked() ? 1 : 0);
    }
  }

  TFieldForm& form_;
  bool storing_;
};

TFieldForm::TFieldForm(TItem& probe, QObject* parent) : QObject(parent) {
  TProbe p(info_);
  probe.Fields(p);
}

const TFieldForm::TInfo* TFieldForm::Info(const char* id) const {
  auto it = info_.find(id);
  return it == info_.end() ? nullptr : &it->second;
}

QString TFieldForm::Caption(const char* id) const {
  const TInfo* i = Info(id);
  return i && i->field.caption ? QString::fromUtf8(i->field.caption) : QString();
}

TNumberEdit* TFieldForm::Number(const char* id, const char* objectName, QWidget* parent) {
  const TInfo* i = Info(id);
  long long min = 0, max = 0;
  if (i) {
    const double scale = i->field.scale ? i->field.scale : 1;
    // ceil and floor keep every displayed number inside the field's range once it is multiplied
    // back. For min 5, max 99 and scale 10, the box allows 1..9. An unknown id gets the range
    // 0..0.
    min = static_cast<long long>(std::ceil(i->field.min / scale));
    max = static_cast<long long>(std::floor(i->field.max / scale));
  }
  auto* e = new TNumberEdit(min, max, parent);
  e->setObjectName(objectName);
  e->setMaximumWidth(90);
  widgets_[id] = e;
  return e;
}

TChooser* TFieldForm::Choice(const char* id, const char* objectName, QWidget* parent) {
  auto* c = new TChooser(parent);
  c->setObjectName(objectName);
  if (const TInfo* i = Info(id); i && i->field.values)
    c->addItems(QString::fromUtf8(i->field.values).split('|'));
  const std::string key = id;
  // The lambda captures a std::string copy of the id, so it does not depend on the lifetime of the
  // id pointer.
  connect(c, &QComboBox::activated, this, [this, key] { touched_.insert(key); });
  widgets_[id] = c;
  return c;
}

QCheckBox* TFieldForm::Check(const char* id, const char* objectName, QWidget* parent) {
  auto* b = new QCheckBox(Caption(id), parent);
  b->setObjectName(objectName);
  const std::string key = id;
  connect(b, &QCheckBox::clicked, this, [this, key] { touched_.insert(key); });
  widgets_[id] = b;
  return b;
}

QLineEdit* TFieldForm::Line(const char* id, const char* objectName, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(objectName);
  e->setMaxLength(64);  // the image keeps 64 characters
  e->setMinimumWidth(220);
  e->setValidator(new TCp1251Validator(e));
  widgets_[id] = e;
  return e;
}

QWidget* TFieldForm::AddRow(QFormLayout* form, const char* id, const char* objectName, QWidget* parent) {
  const TInfo* i = Info(id);
  QWidget* w = nullptr;
  // The kind is decided in a fixed order: text, then named values, then a 0/1 flag, then a number.
  // An unknown id ends up as a number box with the range 0..0.
  if (i && i->type == TType::Text) {
    w = Line(id, objectName, parent);
  } else if (i && i->field.values) {
    w = Choice(id, objectName, parent);
  } else if (i && i->field.min == 0 && i->field.max == 1) {
    // The check box carries the caption itself and fills the whole row, so no separate caption
    // label is added.
    form->addRow(Check(id, objectName, parent));
    return widgets_[id];
  } else {
    w = Number(id, objectName, parent);
  }
  form->addRow(Caption(id), w);
  return w;
}

void TFieldForm::Show(TItem& item) {
  TMover m(*this, false);
  item.Fields(m);
  // Clearing the marks after filling the widgets means that only the user's later changes count as
  // edits for Store.
  touched_.clear();
  for (auto& [id, w] : widgets_)
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->setModified(false);
}

void TFieldForm::Store(TItem& item) {
  TMover m(*this, true);
  item.Fields(m);
}

}  // namespace t32::ui
