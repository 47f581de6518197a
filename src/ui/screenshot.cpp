/*
 * Drives the main window from a script of ";"-separated steps, each "name:arg:arg", to set up a
 * scene, then saves a PNG of it. RunScript applies the steps that edit the configuration, hands
 * any step it does not know to RunPortStep, and makes one checkpoint at the end. RunScreenshot
 * first sends scripts that need another window to their own screenshot functions. Otherwise it
 * runs the script, selects a node by caption and captures either a dialog opened over the scene or
 * the whole form.
 */
#include "ui/screenshot.h"

#include <QApplication>
#include <QComboBox>
#include <QPixmap>

#include "model/document.h"
#include "model/params.h"
#include "model/port_ip.h"
#include "model/storage.h"
#include "ui/storagepanel.h"
#include "ui/form1.h"
#include "ui/frame1.h"
#include "ui/frames_boards.h"
#include "ui/dialogs.h"
#include "ui/frames_tables.h"
#include "ui/frame_pc.h"
#include "ui/frame_modbus.h"
#include "ui/frame_61850.h"
#include <QTreeWidget>
#include <QTabWidget>
#include "ui/screenshot_ports.h"
#include "ui/station_form.h"
#include "ui/vmd_browser.h"

namespace t32::ui {

namespace {
// Returns the first node in ForEach order that matches, or null.
TNode* FindNode(TDocument& doc, const std::function<bool(TNode*)>& pred) {
  TNode* found = nullptr;
  doc.Tree().ForEach([&](TNode* n) {
    if (!found && pred(n)) found = n;
  });
  return found;
}
}  // namespace

void RunScript(TForm1& form, const QString& script) {
  TFrame1* f = form.Frame1();
  TDocument& doc = form.Doc();
  // Empty steps from ";;" or a trailing ";" are skipped; "add-board:12" splits into {"add-board",
  // "12"}.
  for (const QString& step : script.split(';', Qt::SkipEmptyParts)) {
    QStringList kv = step.split(':');
    // The size checks reject steps missing an argument; kv[0] always exists because the step is
    // not empty.
    if (kv[0] == "add-board" && kv.size() > 1) {
      f->AddFromMenu(kv[1].toInt(), true);
    } else if (kv[0] == "add-port" && kv.size() > 1) {
      f->AddFromMenu(kv[1].toInt(), false);
    } else if (kv[0] == "add-pc") {  // a workstation under the IP port
      doc.PortIP()->AddChildren(0);
      // The port is edited directly in the model, so AfterEdit is called by hand.
      doc.AfterEdit();
    } else if (kv[0] == "cpu927") {
      form.SetCpu(TCpu::Cpu927);
    } else if (kv[0] == "ai8-on") {  // first analog port: single-ended, two multiplexers
      if (TNode* n = FindNode(doc, [](TNode* x) { return std::string(x->Item()->ClassName()) == "TAI8"; })) {
        f->SelectNode(n);
        if (auto* af = dynamic_cast<TAI8Frame*>(f->CurrentFrame())) {
          af->TypeTI1->setCurrentIndex(1);
          // setCurrentIndex does not emit activated, so the signal is emitted here to run the
          // frame's handlers as a user's choice would; the multiplexer count is handled the same
          // way.
          emit af->TypeTI1->activated(1);
          af->CountMUX1->SetValue(2);
          emit af->CountMUX1->ValueEdited(2);
        }
      }
    } else if (kv[0] == "fill-output" && kv.size() > 1) {  // first output table of a type takes every signal
      int type = kv[1].toInt();
      if (TNode* n = FindNode(doc, [type](TNode* x) {
            auto* t = dynamic_cast<TParams*>(x->Item());
            return t && t->IsOutput() && t->owner && t->Type() == type;
          })) {
        dynamic_cast<TParams*>(n->Item())->AddFromList(doc.Storage().List(type), true);
        // The storage is rebuilt after its signals are added to the table.
        doc.Storage().Rebuild();
      }
    } else if (kv[0] == "select-rows" && kv.size() > 2) {  // select storage rows of a type
      // The tab index is the type minus one: "select-rows:2:0,3" shows tab 1 and marks rows 0 and
      // 3 of type 2's list; numbers for which At returns null are skipped.
      f->StoragePanel()->Tabs()->setCurrentIndex(kv[1].toInt() - 1);
      TParams& list = doc.Storage().List(kv[1].toInt());
      for (const QString& r : kv[2].split(','))
        if (TParam* p = list.At(r.toInt())) p->selected = true;
      doc.Storage().RefreshViews();
    } else if (kv[0] == "rename-ts" && kv.size() > 2) {
      if (TNode* n = FindNode(doc, [](TNode* x) {
            auto* t = dynamic_cast<TParams*>(x->Item());
            return t && t->Type() == kSigTS && t->IsSource();
          })) {
        f->SelectNode(n);
        // "rename-ts:4:Name" renames row 4 of the first TS source table.
        dynamic_cast<TParams*>(n->Item())->RenameRow(kv[1].toInt(), S(kv[2]));
        f->RefreshCurrent();
      }
    } else {
      RunPortStep(*f, kv);
    }
  }
  // One checkpoint covers the whole script.
  form.Checkpoint();
}

bool RunScreenshot(TForm1& form, const QString& select, const QString& script, const QString& png) {
  TFrame1* f = form.Frame1();
  TDocument& doc = form.Doc();
  // Scenes of their own windows, wherever their step stands in the script (the screenshot
  // script puts the sample boards first).
  for (const QString& step : script.split(';', Qt::SkipEmptyParts)) {
    // These return before RunScript, so no other step of the script is applied to the main window;
    // mid(7) drops "iec104:".
    if (step.startsWith("iec104:")) return StationScreenshot(step.mid(7), png);  // the station editor
    if (step.startsWith("vmd-")) return RunVmdScreenshot(step, png);              // the VMD browser
    if (step.startsWith("modbus-")) return RunModbusScreenshot(form, step, png);
  }
  RunScript(form, script);
  if (!select.isEmpty()) {
    // The caption must match exactly; with no match the selection stays as the script left it.
    if (TNode* n = FindNode(doc, [&](TNode* x) { return QString::fromStdString(x->caption) == select; }))
      f->SelectNode(n);
  }
  // The IEC 61850 device page, shown afresh by the selection, lists its last report's signals.
  if (script.contains("iec61850-sample"))
    if (auto* df = dynamic_cast<TRTU61850Frame*>(f->CurrentFrame()); df && df->ReportList->topLevelItemCount() > 0)
      df->ReportList->setCurrentItem(df->ReportList->topLevelItem(df->ReportList->topLevelItemCount() - 1));
  // An IEC 61850 device's report, data-set or GOOSE dialog over its first row.
  for (const QString& step : script.split(';', Qt::SkipEmptyParts)) {
    if (!step.startsWith("iec61850-dialog:")) continue;
    auto* df = dynamic_cast<TRTU61850Frame*>(f->CurrentFrame());
    const int list = step.section(':', 1).toInt();
    // List 0 is the report list, 1 the data-set list, and any other number the GOOSE list.
    QTreeWidget* rows = !df ? nullptr : list == 0 ? df->ReportList : list == 1 ? df->DataSetList : df->GooseList;
    // Fails when the current page is not a device page or the chosen list is empty.
    if (!rows || rows->topLevelItemCount() == 0) return false;
    bool saved = false;
    // The hook runs in place of the dialog's modal loop. It sizes the dialog, lets it paint, grabs
    // it and returns Rejected so nothing is applied. The hook is cleared right after the dialog
    // opens.
    SetModalHook([&](QDialog& d) {
      d.adjustSize();
      QApplication::processEvents();
      saved = d.grab().save(png);
      return int(QDialog::Rejected);
    });
    df->EditRow(list, rows->topLevelItem(0));
    SetModalHook({});
    return saved;
  }
  if (script.contains("pc-addresses"))
    if (auto* pf = dynamic_cast<TPCFrame*>(f->CurrentFrame())) pf->Pages->setCurrentIndex(1);
  // Pending events run so page switches and layouts are finished before any capture.
  QApplication::processEvents();
  if (script.contains("ld-rename")) return LDRenameScreenshot(form, png);
  // A negative result means PopupScreenshot did not handle this script; 1 means the image was
  // saved.
  if (int r = PopupScreenshot(form, script, png); r >= 0) return r == 1;
  if (script.contains("open-ti")) {
    TNode* n = FindNode(doc, [](TNode* x) {
      auto* t = dynamic_cast<TParams*>(x->Item());
      return t && t->Type() == kSigTI && t->IsSource() && t->Count() > 0;
    });
    if (!n) return false;
    f->SelectNode(n);
    TEditorTI dlg(*f, *dynamic_cast<TParams*>(n->Item()), 0, &form);
    // Fixed inputs, then Calculate, so the dialog shows computed results in the image.
    dlg.MaxEdit->setEditText("4095");
    dlg.HiEdit->setEditText("250");
    dlg.Calculate();
    dlg.adjustSize();
    // Shown without a modal loop and given an event pass, so the grab captures painted widgets.
    dlg.show();
    QApplication::processEvents();
    return dlg.grab().save(png);
  }
  QPixmap pm = form.grab();
  return pm.save(png);
}

}  // namespace t32::ui
