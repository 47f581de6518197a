// Screenshot scenes of popups and windows opened over the main window: the grid's row popup
// and a cell error, the KP station's group popup, the report preview and the trend window.
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>

#include "model/document.h"
#include "model/params.h"
#include "model/storage.h"
#include "ports/port_kp.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/frame1.h"
#include "ui/frame_iec103.h"
#include "ui/frame_kp.h"
#include "ui/report_dialog.h"
#include "ui/screenshot_ports.h"
#include "ui/table_frame.h"
#include "ui/trend_window.h"

namespace t32::ui {

namespace {

void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// The window with what stands over it, as the screen shows them; when the screen cannot be
// read, the window with each of `over` painted where it stands.
bool GrabOver(QWidget& window, std::initializer_list<QWidget*> over, const QString& png) {
  Settle();
  // The window and whatever of the popups reaches past its edges.
  QRect frame = window.frameGeometry();
  for (QWidget* w : over)
    if (w && w->isVisible()) frame = frame.united(w->frameGeometry());
  QPixmap pm;
  if (QScreen* s = QGuiApplication::primaryScreen()) pm = s->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  if (pm.isNull() || pm.toImage().allGray()) {
    pm = window.grab();
    QPainter p(&pm);
    for (QWidget* w : over)
      if (w && w->isVisible()) p.drawPixmap(window.mapFromGlobal(w->mapToGlobal(QPoint(0, 0))), w->grab());
  }
  return pm.save(png);
}

// The popup shown at a cell of a table view, grabbed over the window, then closed.
bool MenuAtCell(TForm1& form, QMenu& menu, QAbstractItemView& view, const QModelIndex& at, const QString& png) {
  view.setCurrentIndex(at);
  const QRect r = view.visualRect(at);
  menu.popup(view.viewport()->mapToGlobal(r.center()));
  const bool saved = GrabOver(form, {&menu}, png);
  menu.hide();
  return saved;
}

TRTU103Frame* Device103Page(TFrame1& f) {
  // The second device of the sample IEC 103 port has entries in its tables.
  TNode* dev = nullptr;
  f.Doc().Tree().ForEach([&](TNode* n) {
    if (n->caption == "5_Реле") dev = n;
  });
  if (dev) f.SelectNode(dev);
  return dynamic_cast<TRTU103Frame*>(f.CurrentFrame());
}

}  // namespace

int PopupScreenshot(TForm1& form, const QString& script, const QString& png) {
  TFrame1& f = *form.Frame1();
  const QStringList steps = script.split(';', Qt::SkipEmptyParts);
  if (steps.contains("grid-menu") || steps.contains("grid-error")) {
    TRTU103Frame* page = Device103Page(f);
    if (!page) return 0;
    page->Pages->setCurrentIndex(1);  // ТИ: three columns
    TTableFrame* grid = page->Grids[page->Pages->currentIndex()];
    Settle();
    if (steps.contains("grid-menu")) {
      QMenu* menu = grid->MakeMenu();
      const bool saved = MenuAtCell(form, *menu, *grid->view, grid->model->index(1, 1), png);
      delete menu;
      return saved ? 1 : 0;
    }
    // A number past the column's range: the store asks "Cancel or Ignore" at that cell.
    grid->grid.SetCell(2, 2, "300");
    grid->Touch();
    grid->Refresh();
    bool saved = false;
    SetModalHook([&](QDialog& d) {
      saved = GrabOver(form, {&d}, png);
      return int(QDialog::Rejected);
    });
    page->TryStoreItem();
    SetModalHook({});
    return saved ? 1 : 0;
  }
  if (steps.contains("kp-group-menu")) {
    auto* page = dynamic_cast<TKPFrame*>(f.CurrentFrame());
    if (!page || page->GridTI->rowCount() == 0) return 0;
    // The group grid belongs to the Sirius protocol; the page is scrolled down to it.
    page->ProtBox->setCurrentIndex(TKP::kSirius);
    emit page->ProtBox->activated(TKP::kSirius);
    Settle();
    for (QWidget* w = page->parentWidget(); w; w = w->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(w)) {
        area->ensureWidgetVisible(page->GridTI, 0, 0);
        break;
      }
    page->GridTI->setCurrentCell(0, 1);
    page->GridTI->item(0, 1)->setSelected(true);
    page->GridTI->item(0, 2)->setSelected(true);
    return MenuAtCell(form, *page->GroupMenu, *page->GridTI, page->GridTI->model()->index(0, 1), png) ? 1 : 0;
  }
  if (steps.contains("report")) {
    TReportDialog dlg(form, &form);
    dlg.resize(form.size());
    dlg.move(form.pos());
    dlg.show();
    Settle();
    return dlg.grab().save(png) ? 1 : 0;
  }
  if (steps.contains("trend")) {
    // The first ТИ and ТС rows of the storage; with no controller on the line the window says so.
    std::vector<TTrendSignal> picked;
    for (int type : {kSigTI, kSigTS}) {
      const TParams& list = form.Doc().Storage().List(type);
      for (int i = 0; i < list.Count() && i < 2; ++i) picked.push_back({list.At(i)->Name(), type, static_cast<std::uint16_t>(i)});
    }
    // A message of the link (no port to open) is answered at once.
    SetModalHook([](QDialog&) { return int(QDialog::Rejected); });
    auto* w = new TTrendWindow(form, std::move(picked), nullptr);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->resize(900, 560);
    w->show();
    // Until the link answers or gives up (15 s at most).
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 15000 && (waited.elapsed() < 500 || w->Reading())) {
      QApplication::processEvents();
      QThread::msleep(20);
    }
    Settle();
    const bool saved = w->grab().save(png);
    SetModalHook({});
    w->close();
    return saved ? 1 : 0;
  }
  return -1;
}

}  // namespace t32::ui
