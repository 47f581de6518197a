// Text typed, pasted or dropped into the desktop's fields reaches the controller in code page
// 1251. A character it cannot hold is kept out of every editable line (frames, dialogs, table
// cells) as it comes in, with a short hint beside the field, instead of turning into "?" in the
// file, the controller and the control centre's lists.
#pragma once
#include <QString>
#include <QValidator>

class QLineEdit;

namespace t32::ui {

// Removes characters cp1251 cannot hold; `dropped` gets them (each once).
QString KeepCp1251(const QString& text, QString* dropped = nullptr);

// The hint shown when characters were kept out.
QString Cp1251Hint(const QString& dropped);

// Lets only cp1251 characters in; the others are removed and named in a tooltip hint.
class TCp1251Validator : public QValidator {
 public:
  explicit TCp1251Validator(QLineEdit* edit);
  State validate(QString& input, int& pos) const override;

 private:
  QLineEdit* edit_;
};

// Installs, once per application, the filter that gives every editable line without a
// validator of its own a TCp1251Validator (lines that have one accept only numbers and the like).
void InstallCp1251Guard();

}  // namespace t32::ui
