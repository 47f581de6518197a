// The plain part of an editor page made from an item's Fields(): each field's row takes its
// caption, range and value names from the field, and values move between the widgets and the
// item through the same visitor the image reader and writer use. Pages keep only their special
// parts (grids, pickers, buttons) and place the rows where they belong.
#pragma once
#include <QObject>
#include <QString>
#include <map>
#include <set>
#include <string>

#include "model/fields.h"

class QCheckBox;
class QFormLayout;
class QLineEdit;
class QWidget;

namespace t32 {
class TItem;
}

namespace t32::ui {

class TChooser;
class TNumberEdit;

class TFieldForm : public QObject {
  Q_OBJECT
 public:
  // The fields are looked up by id in `probe`, an item of the class the page shows.
  TFieldForm(TItem& probe, QObject* parent);

  // The field's caption ("" for an unknown id).
  QString Caption(const char* id) const;
  // The widget of a field: a number box with the field's range (shown divided by its scale),
  // a chooser of its value names, a check box for a 0/1 flag, a text line (cp1251 only) for a
  // text. Named `objectName`; the form keeps it for Show and Store.
  TNumberEdit* Number(const char* id, const char* objectName, QWidget* parent);
  TChooser* Choice(const char* id, const char* objectName, QWidget* parent);
  QCheckBox* Check(const char* id, const char* objectName, QWidget* parent);
  QLineEdit* Line(const char* id, const char* objectName, QWidget* parent);
  // The widget of the field's kind, added to `form` as the row "caption  widget".
  QWidget* AddRow(QFormLayout* form, const char* id, const char* objectName, QWidget* parent);

  // Shows the item's values; afterwards nothing counts as edited.
  void Show(TItem& item);
  // Writes back what the user edited since Show (and only that: a value outside the field's
  // range that was merely shown stays as it was read).
  void Store(TItem& item);

 private:
  enum class TType { U8, U16, U32, I32, F32, Text, Ip, Bytes };
  struct TInfo {
    TField field;
    TType type = TType::U8;
  };
  class TProbe;
  class TMover;
  const TInfo* Info(const char* id) const;
  std::map<std::string, TInfo> info_;
  std::map<std::string, QWidget*> widgets_;
  std::set<std::string> touched_;  // choosers and check boxes the user changed
};

}  // namespace t32::ui
