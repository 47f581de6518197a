/*
 * Compares the window's configuration with a file or with the controller's configuration, shows
 * the differences grouped by item, and exports the signal list. In both comparisons the other
 * configuration is read into a separate document with recorded messages. CompareConfigurations
 * then takes that document as "was" and the window's document as "became". Choosing a difference
 * in the dialog selects the matching node in the window. For a row in a parameter table, it also
 * selects and scrolls to that row. AddReviewActions adds the comparison and export actions to the
 * file menu, followed by the report actions.
 */
#include "ui/review_dialogs.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <map>

#include "model/document.h"
#include "model/fileio.h"
#include "model/messages.h"
#include "model/params.h"
#include "project/cfgfile.h"
#include "review/signal_list.h"
#include "ui/form1.h"
#include "ui/frame1.h"
#include "ui/frames_tables.h"
#include "ui/link_session.h"
#include "ui/report_dialog.h"

namespace t32::ui {
namespace {

// Set on both group and leaf items; a group carries the index of the first difference that created
// it.
constexpr int kDiffRole = Qt::UserRole + 1;  // index into the dialog's list

QString Detail(const TDifference& d) {
  auto rows = [&] {
    // Rows are zero-based and shown one-based: row 2 with rowB 5 gives "строка 3 → 6"; equal rows,
    // or one side missing, show a single number.
    if (d.row >= 0 && d.rowB >= 0 && d.row != d.rowB)
      return QString("строка %1 → %2").arg(d.row + 1).arg(d.rowB + 1);
    return QString("строка %1").arg((d.row >= 0 ? d.row : d.rowB) + 1);
  };
  QString k = DiffKindCaption(d.kind);
  switch (d.kind) {
    case TDiffKind::Added:
    // Whole-item additions and removals need only the kind, since the branch above already shows
    // the path.
    case TDiffKind::Removed: return k;
    case TDiffKind::Moved:
    case TDiffKind::Renumbered: return k + ": " + Q(d.path) + " → " + Q(d.pathB);
    case TDiffKind::Changed:
    case TDiffKind::SectionChanged: return k + ": " + Q(d.field);
    // The remaining kinds are row-level and name both the row and the field.
    default: return k + ", " + rows() + ": " + Q(d.field);
  }
}

// The window's node a difference is about: its own, or for an item the window no longer has
// the nearest item above it that the window still has under the same path.
TNode* WindowNode(TDocument& doc, const TDifference& d) {
  // Climbs the path one segment at a time: for "a/b/c" it tries "a/b", then "a", and falls back to
  // the tree's root when neither matches. The full path itself is never tried.
  if (d.nodeB) return d.nodeB;
  std::string path = d.path;
  TNodePaths paths;
  while (!path.empty()) {
    std::size_t cut = path.rfind('/');
    path = cut == std::string::npos ? std::string() : path.substr(0, cut);
    if (path.empty()) break;
    TNode* hit = nullptr;
    // Each level walks the whole tree, reusing one TNodePaths; the first match in ForEach order
    // wins.
    doc.Tree().ForEach([&](TNode* n) {
      if (!hit && paths.Path(n) == path) hit = n;
    });
    if (hit) return hit;
  }
  return doc.Tree().Root();
}

}  // namespace

TDiffDialog::TDiffDialog(const QString& title, std::vector<TDifference> list, QWidget* parent)
    : TRightCloseDialog(parent), list_(std::move(list)) {
  setObjectName("DiffDialog");
  setProperty("helpContext", 22);
  setWindowTitle(title);
  resize(820, 520);
  auto* lay = new QVBoxLayout(this);
  summary = new QLabel(this);
  summary->setText(list_.empty() ? "Различий нет."
                                 : QString("Различий: %1. «Было» — сравниваемая конфигурация, «стало» — конфигурация в окне.")
                                       .arg(list_.size()));
  lay->addWidget(summary);
  tree = new QTreeWidget(this);
  tree->setObjectName("DiffTree");
  tree->setColumnCount(3);
  tree->setHeaderLabels({"Различие", "Было", "Стало"});
  tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  // One branch per item (its path in the window, or in the file when the window lacks it).
  std::map<std::string, QTreeWidgetItem*> groups;
  for (std::size_t i = 0; i < list_.size(); ++i) {
    const TDifference& d = list_[i];
    std::string key = d.pathB.empty() ? d.path : d.pathB;
    // A reference into the map: an unknown key inserts nullptr, so each branch is created once and
    // reused for later differences with the same key.
    QTreeWidgetItem*& g = groups[key];
    if (!g) {
      g = new QTreeWidgetItem(tree, {Q(key)});
      // Because a branch holds an index, choosing a branch header also navigates, to its first
      // difference.
      g->setData(0, kDiffRole, static_cast<int>(i));
      g->setExpanded(true);
    }
    auto* it = new QTreeWidgetItem(g, {Detail(d), Q(d.oldValue), Q(d.newValue)});
    it->setData(0, kDiffRole, static_cast<int>(i));
    it->setToolTip(0, Q(DifferenceLine(d)));
  }
  tree->expandAll();
  lay->addWidget(tree, 1);
  closeButton = new QPushButton("Закрыть", this);
  lay->addWidget(closeButton, 0, Qt::AlignRight);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
  // Both moving the current item and activating an item navigate.
  connect(tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { Choose(item); });
  connect(tree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { Choose(item); });
}

void TDiffDialog::Choose(QTreeWidgetItem* item) {
  // Without onChoose the dialog only lists the differences.
  if (!item || !onChoose) return;
  bool ok = false;
  int i = item->data(0, kDiffRole).toInt(&ok);
  // An item whose index is missing or out of range does nothing.
  if (!ok || i < 0 || static_cast<std::size_t>(i) >= list_.size()) return;
  onChoose(list_[static_cast<std::size_t>(i)]);
}

namespace {
// Shows the differences of the window's configuration against `other` (what was).
void ShowDifferences(TForm1& form, TDocument& other, const QString& title) {
  TDocument& doc = form.Doc();
  // Argument order matters: other is "was", the window's document is "became", which matches the
  // columns and the summary text.
  std::vector<TDifference> list = CompareConfigurations(other, doc);
  // Differences about items the window no longer has point at the nearest one it has.
  for (auto& d : list)
    if (!d.nodeB) d.nodeB = WindowNode(doc, d);
  TDiffDialog dlg(title, std::move(list), &form);
  dlg.onChoose = [&form](const TDifference& d) {
    if (!d.nodeB) return;
    // Selecting shows the node's page; the row steps below run only if that page is a parameter
    // table for this node's item and rowB is inside it.
    form.Frame1()->SelectNode(d.nodeB);
    // A row difference: the row itself is selected and shown in the table's list.
    auto* f = dynamic_cast<TFrameParams*>(form.Frame1()->CurrentFrame());
    if (!f || d.rowB < 0 || f->Table() != d.nodeB->Item() || d.rowB >= f->Table()->Count()) return;
    // Clicks the number column as a user would to select the row, then refreshes and scrolls it
    // into view.
    f->ClickCell(d.rowB, TCol::No, {});
    f->Refresh();
    f->view->scrollTo(f->model->index(d.rowB, 0));
  };
  RunModal(dlg);
}
}  // namespace

bool CompareWithFile(TForm1& form, const QString& path) {
  TDocument& doc = form.Doc();
  // The file's configuration is read into a document of its own: neither it nor the window's
  // configuration is changed by the comparison.
  TRecordedMessages quiet;
  // The other document shares the factory and appContext, so the file is read with the window's
  // item classes and context.
  TDocument other(&quiet, &doc.Factory());
  other.appContext = doc.appContext;
  // LoadConfiguration gets a copy of the window's CPU, so the form's own value is not touched.
  TCpu cpu = form.Cpu();
  std::string err;
  if (!LoadConfiguration(other, S(path), &cpu, &err)) {
    // Only err is shown; messages recorded during the load stay unseen.
    doc.Messages().ShowError(err);
    return false;
  }
  ShowDifferences(form, other, "Сравнение с файлом " + QFileInfo(path).fileName());
  return true;
}

bool CompareWithController(TForm1& form) {
  // Returns what ReadConfForReview returns; the comparison itself runs in the callback with the
  // image that was read.
  return form.Link().ReadConfForReview([&form](std::vector<std::uint8_t>& image, TCpu cpu, const std::string& name) {
    TDocument& doc = form.Doc();
    TRecordedMessages quiet;
    TDocument other(&quiet, &doc.Factory());
    other.appContext = doc.appContext;
    if (!ParseImage(other, std::move(image), false, &cpu, name)) {
      // Shows the first recorded parse error, or a generic message when none was recorded.
      doc.Messages().ShowError(quiet.errors.empty() ? "Ошибка чтения конфигурации контроллера" : quiet.errors.front());
      return;
    }
    ShowDifferences(form, other, "Сравнение с контроллером");
  });
}

bool ExportSignalList(TForm1& form, const QString& path, TSignalListFormat format) {
  TDocument& doc = form.Doc();
  std::string text;
  if (format == TSignalListFormat::Json) {
    text = SignalListJson(SignalList(doc));
  } else {
    TCsvOptions opt;
    // The Excel variant is cp1251 with ";" as the separator; the other CSV uses default options.
    if (format == TSignalListFormat::CsvCp1251) {
      opt.cp1251 = true;
      opt.separator = ';';
    }
    bool lossless = true;
    text = SignalListCsv(doc, nullptr, opt, &lossless);
    // A name that cannot be written losslessly stops the export before anything is written.
    if (!lossless) {
      doc.Messages().ShowError("Файл " + S(path) + " не записан: в названиях сигналов есть символы, которых нет "
                               "в кодировке cp1251. Исправьте названия или выберите CSV в UTF-8.");
      return false;
    }
  }
  std::string err;
  // With an atomic write, an existing file at path stays as it was when the write fails.
  if (!WriteFileAtomic(S(path), text, &err)) {
    doc.Messages().ShowError("Ошибка записи файла " + S(path) + (err.empty() ? "" : ": " + err));
    return false;
  }
  return true;
}

void AddReviewActions(TForm1& form) {
  auto* compare = new QAction("Сравнить с файлом…", &form);
  compare->setObjectName("CompareFile");
  auto* exportList = new QAction("Экспортировать список сигналов…", &form);
  exportList->setObjectName("ExportSignals");
  QObject::connect(compare, &QAction::triggered, &form, [&form] {
    QFileDialog dlg(&form, "Сравнить с файлом", QFileInfo(form.CurrentFile()).absolutePath(),
                    "Файлы конфигурации (*.cfg);;JSON-описание (*.json);;Все файлы (*)");
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    if (RunModal(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    QString f = dlg.selectedFiles().first();
    // An empty name or a directory is ignored.
    if (!f.isEmpty() && !QFileInfo(f).isDir()) CompareWithFile(form, f);
  });
  QObject::connect(exportList, &QAction::triggered, &form, [&form] {
    const QString csv = "Список сигналов CSV, UTF-8 (*.csv)";
    const QString csv1251 = "Список сигналов CSV для Excel, cp1251 и \";\" (*.csv)";
    const QString json = "Список сигналов JSON (*.json)";
    QFileDialog dlg(&form, "Экспортировать список сигналов", QFileInfo(form.CurrentFile()).absolutePath(),
                    csv + ";;" + csv1251 + ";;" + json);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    if (RunModal(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    QString f = dlg.selectedFiles().first();
    if (f.isEmpty() || QFileInfo(f).isDir()) return;
    QString filter = dlg.selectedNameFilter();
    // The format is chosen by the filter's text, compared with the same strings given to the
    // dialog. Both CSV filters match "*.csv", so the filter text, not the suffix, decides. An
    // unmatched filter falls back to UTF-8 CSV.
    TSignalListFormat format = filter == json      ? TSignalListFormat::Json
                               : filter == csv1251 ? TSignalListFormat::CsvCp1251
                                                   : TSignalListFormat::CsvUtf8;
    QString suffix = format == TSignalListFormat::Json ? ".json" : ".csv";
    // The format's suffix is added only when the name has none.
    if (QFileInfo(f).suffix().isEmpty()) f += suffix;
    ExportSignalList(form, f, format);
  });
  auto* compareRtu = new QAction("Сравнить с контроллером", &form);
  compareRtu->setObjectName("CompareRtu");
  compareRtu->setToolTip("Прочитать конфигурацию контроллера и показать, чем она отличается, до записи");
  QObject::connect(compareRtu, &QAction::triggered, &form, [&form] { CompareWithController(form); });
  form.fileMenu->addAction(compare);
  form.fileMenu->addAction(compareRtu);
  form.fileMenu->addAction(exportList);
  // The report actions follow these three in the menu.
  AddReportActions(form);
}

}  // namespace t32::ui
