// The VMD browser window against the test MMS server over loopback and on the SCL fixture:
// loading, reading, writing, reports, the functional constraint filter and ticking.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <set>

#include "iec61850/mms_test_server.h"
#include "iec61850/mmsclient.h"
#include "iec61850/pickmarks.h"
#include "iec61850/scl.h"
#include "ui/vmd_browser.h"

using namespace t32;
using namespace t32::ui;
using namespace t32test;

namespace {

// Path of the SCL fixture, joined at compile time from the fixtures directory and the file name;
// the SCL tests load it straight into the client, and the file dialog test picks it.
const char* kIcd = T32_FIXTURES "/scl/sample.icd";

// The owner's listener: the window passes every event on to it.
struct TOwner : TMMSEvents {
  std::function<void(int)> onStep;
  // Called on each browse step only when a test has set onStep; the first test uses it to record
  // the status label's text at each step, because the label itself is overwritten as loading goes
  // on.
  void BrowseStepChanged(int s) override {
    if (onStep) onStep(s);
  }
  void ModelLoaded() override { ++loaded; }
  // A result code of 255 is counted as written and any other code as refused; the long write test
  // waits until the two counts add up to the number of selected variables.
  void WriteResult(TMMSvar*, int code) override { code == 255 ? ++written : ++refused; }
  int loaded = 0, written = 0, refused = 0;
};

class VmdBrowser : public ::testing::Test {
 protected:
  // Both test models are built on the server before the client gets its address, and the owner is
  // made the client's listener before the form exists, so a later test can check that the form
  // hands the listener back.
  void SetUp() override {
    BuildSampleModel(server);
    BuildReportModel(server);
    client.Main.Ip[0] = 127;
    client.Main.Ip[3] = 1;
    // The port is taken from the running test server, so the client connects to wherever the
    // server actually listens.
    client.Main.Port = server.Port();
    client.ApplyAddress();
    client.Events = &owner;
    form = std::make_unique<TVMDbrowserForm>();
    form->OnModelLoaded = [this] { ++modelLoaded; };
    // The browser form's own exec returns 0 at once so the test can keep driving it; any other
    // dialog has its title and the joined text of all its labels recorded, is answered by `answer`
    // (Rejected when none is set), and is hidden so it does not stay on screen.
    SetModalHook([this](QDialog& d) {
      if (&d == form.get()) return 0;  // the browser stays open while the test drives it
      dialogTitles.push_back(d.windowTitle());
      QString text;
      for (QLabel* l : d.findChildren<QLabel*>()) text += l->text();
      dialogTexts.push_back(text);
      int r = answer ? answer(d) : int(QDialog::Rejected);
      d.hide();
      return r;
    });
    // The network tick the device editor runs while the window is open.
    pump.setInterval(2);
    // Every 2 ms the server handles its input and the client advances; the waits below spin the
    // event loop, so without this timer no request would ever get an answer and each Wait would
    // time out.
    QObject::connect(&pump, &QTimer::timeout, [this] {
      server.Poll();
      client.Tick(TClock::now());
    });
    pump.start();
  }
  void TearDown() override {
    // The pump stops first so no tick runs against the server and client while the form is being
    // destroyed; the modal hook is removed last.
    pump.stop();
    form.reset();
    SetModalHook(nullptr);
  }
  // QTest::qWaitFor keeps processing events, which also lets the pump timer fire, until the
  // condition holds or 8000 ms pass.
  bool Wait(const std::function<bool()>& cond, int ms = 8000) { return QTest::qWaitFor(cond, ms); }
  bool Associate() { return Wait([&] { return client.MMSState() == TMMSobject::kMmsAssociated; }); }
  // Index of the node at the "/"-separated path of names from the server node (not included).
  QModelIndex Find(const QString& path) {
    // Starts at row 0 under the root, the server node, and descends one level per path segment,
    // taking the child whose display text matches (the last match when names repeat). Each parent
    // is expanded so its child rows get on-screen rectangles for clicks; "TESTLD/GGIO1/ST/All/i"
    // goes down five levels. A missing name gives an invalid index.
    QModelIndex at = form->Model->index(0, 0);
    for (const QString& name : path.split('/')) {
      QModelIndex next;
      for (int r = 0; r < form->Model->rowCount(at); ++r) {
        QModelIndex c = form->Model->index(r, 0, at);
        if (c.data().toString() == name) next = c;
      }
      if (!next.isValid()) return {};
      form->Tree->expand(at);
      at = next;
    }
    form->Tree->scrollTo(at);
    return at;
  }
  // Text of the value column on the found row, which is "н/д" until the variable has been read.
  QString Value(const QString& path) { return Find(path).siblingAtColumn(TVMDModel::kColValue).data().toString(); }
  void Click(const QModelIndex& i, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(form->Tree->viewport(), Qt::LeftButton, mods, form->Tree->visualRect(i).center());
  }
  void ClickIcon(const QModelIndex& i) {
    // Clicks the centre of the row's icon rectangle, the only place a click ticks a node; a click
    // on the text only selects it.
    QTest::mouseClick(form->Tree->viewport(), Qt::LeftButton, {}, form->Tree->IconRect(i).center());
  }
  void LoadFromDevice() {
    // Association must come first, then the load button must become enabled; the load counts as
    // done once the client reports its model loaded and the tree holds exactly one top row.
    ASSERT_TRUE(Associate());
    ASSERT_TRUE(Wait([&] { return form->LoadDeviceButton->isEnabled(); }));
    QTest::mouseClick(form->LoadDeviceButton, Qt::LeftButton);
    ASSERT_TRUE(Wait([&] { return client.ModelLoaded() && form->Model->rowCount() == 1; }));
  }
  int Writes() const {
    // Scans every request the server received: byte 1 is read as a length, and the byte just after
    // that many bytes is compared with 0xA5; for example, with r[1] = 3 the byte at index 5 is
    // checked. The size test keeps short requests from being read past their end.
    int n = 0;
    for (const auto& r : server.mmsRequests) {
      std::size_t idLen = std::uint8_t(r[1]);
      if (r.size() > 2 + idLen && std::uint8_t(r[2 + idLen]) == 0xA5) ++n;
    }
    return n;
  }
  std::vector<std::string> Names(const QModelIndex& parent) {
    // Display texts of the children of parent, in row order, for whole-list comparisons.
    std::vector<std::string> out;
    for (int r = 0; r < form->Model->rowCount(parent); ++r)
      out.push_back(form->Model->index(r, 0, parent).data().toString().toStdString());
    return out;
  }

  TTestMmsServer server;
  TMMSobject client;
  TOwner owner;
  QTimer pump;
  std::unique_ptr<TVMDbrowserForm> form;
  int modelLoaded = 0;
  std::function<int(QDialog&)> answer;
  // Each dialog that passes through the hook adds one title and one label text, so their sizes
  // count the dialogs shown.
  std::vector<QString> dialogTitles, dialogTexts;
};

}  // namespace

TEST_F(VmdBrowser, ViewingLoadsFromTheDeviceReadsAndWrites) {
  std::vector<QString> labels;
  // Every status text seen during loading is kept, so the assertions below can check steps that
  // have already gone by.
  owner.onStep = [&](int) { labels.push_back(form->StatusLabel->text()); };
  form->OpenBrowser(&client, false);
  EXPECT_EQ(form->windowTitle(), "Структура IED [127.0.0.1]");
  // Opened for viewing, the window shows reading and GOOSE controls and hides the two
  // selection-mode buttons that OpenBrowserForSelection shows.
  EXPECT_TRUE(form->ReadButton->isVisibleTo(form.get()));
  EXPECT_TRUE(form->GoosePanelButton->isVisibleTo(form.get()));
  EXPECT_FALSE(form->AddObjectsButton->isVisibleTo(form.get()));
  EXPECT_FALSE(form->AttributesButton->isVisibleTo(form.get()));
  LoadFromDevice();
  EXPECT_TRUE(form->LinkLamp->property("linked").toBool());
  EXPECT_TRUE(form->LinkLamp->toolTip().contains("MMS: есть связь"));
  auto saw = [&](const QString& t) { return std::find(labels.begin(), labels.end(), t) != labels.end(); };
  EXPECT_TRUE(saw("получение списка доменов"));
  // Either domain's label is accepted, so the check does not depend on which domain's step was
  // recorded.
  EXPECT_TRUE(saw("загрузка списка переменных домена TESTLD") || saw("загрузка списка переменных домена RPTLD"));
  EXPECT_TRUE(saw("чтение атрибутов домена TESTLD узел GGIO1"));
  EXPECT_TRUE(saw("именованые списки переменных VMD"));
  EXPECT_TRUE(saw("параметры отчетов "));
  EXPECT_EQ(form->StatusLabel->text(), "Конфигурация загружена");
  EXPECT_EQ(modelLoaded, 1);
  EXPECT_EQ(owner.loaded, 1);  // the owner still hears the client
  EXPECT_EQ(client.Reports().Count(), 6u);  // built from the model's control blocks
  EXPECT_FALSE(form->SvcLabel->toolTip().isEmpty());

  // Columns of a row: type text, "$"-joined name, "н/д" before a read.
  QModelIndex i = Find("TESTLD/GGIO1/ST/All/i");
  ASSERT_TRUE(i.isValid());
  EXPECT_EQ(i.siblingAtColumn(TVMDModel::kColType).data().toString(), "integer[32]");
  EXPECT_EQ(i.siblingAtColumn(TVMDModel::kColMmsName).data().toString(), "GGIO1$ST$All$i");
  EXPECT_EQ(Value("TESTLD/GGIO1/ST/All/i"), "н/д");

  // Two rows picked with Ctrl, read in one go.
  Click(Find("TESTLD/GGIO1/ST/All/i"));
  // Ctrl adds the second row to the selection, so one press of the read button reads both; the
  // wait is on vs, then i is checked.
  Click(Find("TESTLD/GGIO1/ST/All/vs"), Qt::ControlModifier);
  QTest::mouseClick(form->ReadButton, Qt::LeftButton);
  ASSERT_TRUE(Wait([&] { return Value("TESTLD/GGIO1/ST/All/vs") == "hello"; }));
  EXPECT_EQ(Value("TESTLD/GGIO1/ST/All/i"), "-1234567");

  // Writing: text that is not an integer is refused and nothing goes out; a visible string goes.
  QTest::mouseClick(form->WritePanelButton, Qt::LeftButton);
  ASSERT_TRUE(form->WritePanel->isVisible());
  Click(Find("TESTLD/GGIO1/ST/All/i"));
  QTest::keyClicks(form->WriteEdit, "abc");
  QTest::mouseClick(form->WriteButton, Qt::LeftButton);
  ASSERT_EQ(dialogTexts.size(), 1u);
  EXPECT_TRUE(dialogTexts[0].contains("ничего не записано"));
  // 4294967296 is 2^32, one past the largest unsigned 32-bit value; it must also be refused with a
  // dialog.
  form->WriteEdit->setText("4294967296");  // beyond a 32-bit integer
  QTest::mouseClick(form->WriteButton, Qt::LeftButton);
  EXPECT_EQ(dialogTexts.size(), 2u);
  // The pause gives any request that might have gone out time to reach the server before the count
  // is checked to be zero.
  QTest::qWait(50);
  EXPECT_EQ(Writes(), 0);
  Click(Find("TESTLD/GGIO1/ST/All/vs"));
  form->WriteEdit->setText("abc");
  QTest::mouseClick(form->WriteButton, Qt::LeftButton);
  // Waiting for both the request and the end of the outstanding write means the status label
  // already holds the write's outcome.
  ASSERT_TRUE(Wait([&] { return Writes() == 1 && !client.WriteOutstanding(); }));
  EXPECT_TRUE(form->StatusLabel->text().startsWith("записано"));
  QTest::mouseClick(form->ReadButton, Qt::LeftButton);
  ASSERT_TRUE(Wait([&] { return Value("TESTLD/GGIO1/ST/All/vs") == "abc"; }));

  // A variable the server no longer has says why it has no value.
  auto& all = server.domains["TESTLD"][1].children[0].children[0].children;
  ASSERT_EQ(all[0].name, "b");
  all.erase(all.begin());
  Click(Find("TESTLD/GGIO1/ST/All/b"));
  QTest::mouseClick(form->ReadButton, Qt::LeftButton);
  ASSERT_TRUE(Wait([&] { return Value("TESTLD/GGIO1/ST/All/b").startsWith("ошибка доступа"); }))
      << Value("TESTLD/GGIO1/ST/All/b").toStdString();
}

TEST_F(VmdBrowser, ReportPanelFollowsTheLinkAndTheReports) {
  form->OpenBrowser(&client, false);
  LoadFromDevice();
  TMMSReportParam* br = client.Reports().Find("BR01");
  ASSERT_TRUE(br);
  // The integrity period is set before reporting is enabled; the wait is then until the client's
  // report step reaches 11.
  br->IntgPd = 60000;
  client.EnableReports({br}, true);
  ASSERT_TRUE(Wait([&] { return client.ReportStep() == 11; }));
  // With the timer stopped, lamps change only on the explicit UpdateStatus calls below, so the
  // Read-then-Green order can be observed.
  form->StatusTimer.stop();  // the test takes each status update itself
  QTest::mouseClick(form->ReportPanelButton, Qt::LeftButton);
  ASSERT_TRUE(form->ReportPanel->isVisible());
  ASSERT_EQ(form->ReportModel->rowCount(), 1);
  auto cell = [&](int c) { return form->ReportModel->index(0, c).data().toString(); };
  EXPECT_EQ(cell(1), "BR01");
  EXPECT_EQ(cell(2), "RPTLD/LLN0$BR$brcb01");
  EXPECT_EQ(form->ReportModel->Lamp(0), TLamp::Yellow);

  // The report is sent as a run of encoded data items whose first item is the report id "BR01".
  server.SendReport(DataVisibleString("BR01") + DataBits(10, 0x100) + DataUnsigned(7) + DataBits(3, 0b101) +
                    DataBool(true) + DataFloat(2.5f));
  // LastReport leaves its default value only once the client has taken in the report.
  ASSERT_TRUE(Wait([&] { return br->LastReport != TTime{}; }));
  form->UpdateStatus();
  EXPECT_EQ(form->ReportModel->Lamp(0), TLamp::Read);  // for one repaint
  form->UpdateStatus();
  EXPECT_EQ(form->ReportModel->Lamp(0), TLamp::Green);
  EXPECT_EQ(cell(4), "7");
  EXPECT_EQ(cell(6), "0000000000000000");
  EXPECT_FALSE(cell(3).isEmpty());
  // A cell whose text cannot be made says so instead of breaking the list.
  br->Client = nullptr;
  EXPECT_EQ(cell(2), "ошибка");
  br->Client = &client;

  // "Запрос отчета" writes GI to the report's block.
  form->ReportView->setCurrentIndex(form->ReportModel->index(0, 1));
  int before = Writes();
  ASSERT_TRUE(br->Active && br->Block);
  // The write still outstanding from enabling the report is waited out first, so the button's
  // request is the one the count must show.
  ASSERT_TRUE(Wait([&] { return !client.WriteOutstanding(); }));  // the setup's own GI write
  QTest::mouseClick(form->ReportRequestButton, Qt::LeftButton);
  ASSERT_TRUE(Wait([&] { return Writes() == before + 1; }));

  // With the association down: gray, and the request does nothing.
  server.CloseConnection();
  ASSERT_TRUE(Wait([&] { return client.MMSState() != TMMSobject::kMmsAssociated; }));
  form->UpdateStatus();
  EXPECT_EQ(form->ReportModel->Lamp(0), TLamp::Gray);
  EXPECT_FALSE(form->LinkLamp->property("linked").toBool());
  EXPECT_FALSE(form->ReadButton->isEnabled());
  QTest::mouseClick(form->ReportRequestButton, Qt::LeftButton);
  EXPECT_FALSE(client.WriteOutstanding());

  // GOOSE control blocks: listed, no message state known.
  form->UpdateStatus();
  ASSERT_TRUE(form->GoosePanelButton->isEnabled());
  QTest::mouseClick(form->GoosePanelButton, Qt::LeftButton);
  // The GOOSE panel takes the report panel's place, and its state column stays empty.
  EXPECT_FALSE(form->ReportPanel->isVisible());
  ASSERT_EQ(form->GooseModel->rowCount(), 1);
  EXPECT_EQ(form->GooseModel->index(0, 1).data().toString(), "gcb01");
  EXPECT_TRUE(form->GooseModel->index(0, 3).data().toString().isEmpty());
}

TEST_F(VmdBrowser, LongWriteGoesAsSeveralRequests) {
  server.domains.clear();
  server.dataSets.clear();
  // The walk below goes server node, logical devices, logical nodes, the first child of each
  // logical node, then the first child of each of its data objects, selecting each such row across
  // every column.
  BuildLargeModel(server, 6000);  // 2,000 stVal: far more than one request holds
  form->OpenBrowser(&client, false);
  LoadFromDevice();
  QItemSelection all;
  const QModelIndex vmd = form->Model->index(0, 0);
  int count = 0;
  for (int d = 0; d < form->Model->rowCount(vmd); ++d) {
    QModelIndex ld = form->Model->index(d, 0, vmd);
    for (int l = 0; l < form->Model->rowCount(ld); ++l) {
      QModelIndex st = form->Model->index(0, 0, form->Model->index(l, 0, ld));
      for (int o = 0; o < form->Model->rowCount(st); ++o) {
        QModelIndex stVal = form->Model->index(0, 0, form->Model->index(o, 0, st));
        all.select(stVal, stVal.siblingAtColumn(TVMDModel::kColumns - 1));
        ++count;
      }
    }
  }
  ASSERT_EQ(count, 2000);
  // The whole selection is replaced in one call instead of 2,000 clicks.
  form->Tree->selectionModel()->select(all, QItemSelectionModel::ClearAndSelect);
  QTest::mouseClick(form->WritePanelButton, Qt::LeftButton);
  form->WriteEdit->setText("true");
  QTest::mouseClick(form->WriteButton, Qt::LeftButton);
  // Each variable produces one result callback, so the wait ends when written plus refused reaches
  // the selected count, or after 15 s.
  ASSERT_TRUE(Wait([&] { return owner.written + owner.refused == count; }, 15000)) << owner.written;
  EXPECT_EQ(owner.written, count);
  EXPECT_GT(Writes(), 2);
  // The write had to be split into more than two requests, none of them over 32768 bytes.
  for (const auto& r : server.mmsRequests) EXPECT_LT(r.size(), 32769u);
}

TEST_F(VmdBrowser, FilterBoxHidesTheConstraintLevelOnly) {
  // The model comes from the SCL file alone; no server association is involved.
  ASSERT_TRUE(LoadSCL(kIcd, client));
  form->OpenBrowser(&client, false);
  QModelIndex xcbr = Find("IED1LD0/XCBR1");
  ASSERT_TRUE(xcbr.isValid());
  // CF and DC start unticked in the filter, so XCBR1 shows only ST and CO.
  EXPECT_EQ(Names(xcbr), (std::vector<std::string>{"ST", "CO"}));  // CF and DC start unticked
  auto before = Names(Find("IED1LD0"));
  // Unticking CO hides just the functional-constraint level: the logical device's children and the
  // top level are unchanged.
  QTest::mouseClick(form->Filters[2], Qt::LeftButton);  // CO
  ASSERT_FALSE(form->Model->Filter(2));
  EXPECT_EQ(Names(Find("IED1LD0")), before);
  EXPECT_EQ(Names(Find("IED1LD0/XCBR1")), (std::vector<std::string>{"ST"}));
  EXPECT_EQ(Names(form->Model->index(0, 0)), (std::vector<std::string>{"IED1LD0", "BAY1CTRL"}));
  QTest::mouseClick(form->Filters[6], Qt::LeftButton);  // DC
  EXPECT_EQ(Names(Find("IED1LD0/XCBR1")), (std::vector<std::string>{"ST", "DC"}));

  // Opened again on the same client the tree stays as it was; another client rebuilds it, and
  // the first one gets its own listener back.
  QModelIndex ln = Find("IED1LD0/XCBR1");
  form->Tree->expand(ln);
  // While the window is open the client reports to the form; reopening on the same client keeps
  // the expansion, opening on another rebuilds the tree and returns the first client's listener to
  // the owner, and Detach clears the second.
  EXPECT_EQ(client.Events, form.get());
  form->OpenBrowser(&client, false);
  EXPECT_TRUE(form->Tree->isExpanded(ln));
  TMMSobject other;
  ASSERT_TRUE(LoadSCL(kIcd, other));
  form->OpenBrowser(&other, false);
  EXPECT_EQ(form->Model->Client(), &other);
  EXPECT_EQ(client.Events, &owner);
  EXPECT_EQ(other.Events, form.get());
  form->Detach();
  EXPECT_EQ(other.Events, nullptr);
}

TEST_F(VmdBrowser, SelectingTicksSignalsNotTheirElements) {
  ASSERT_TRUE(LoadSCL(kIcd, client));
  std::vector<TMMSvar*> added;
  form->OnAddObjects = [&](const std::vector<TMMSvar*>& v) { added = v; };
  form->OpenBrowserForSelection(&client);
  EXPECT_TRUE(form->AddObjectsButton->isVisibleTo(form.get()));
  EXPECT_FALSE(form->ReadButton->isVisibleTo(form.get()));
  // node maps a path to its variable in the client's model; mark reads that variable's pick mark
  // as an int.
  auto node = [&](const QString& p) { return form->Model->NodeOf(Find(p)); };
  auto mark = [&](const QString& p) { return int(node(p)->PickMark); };

  // A data object whose children are all leaves: only it.
  ClickIcon(Find("IED1LD0/XCBR1/ST/Pos"));
  EXPECT_EQ(mark("IED1LD0/XCBR1/ST/Pos"), 1);
  EXPECT_EQ(mark("IED1LD0/XCBR1/ST/Pos/stVal"), 0);
  // A click on the text does not tick.
  Click(Find("IED1LD0/XCBR1/ST/Pos"));
  EXPECT_EQ(mark("IED1LD0/XCBR1/ST/Pos"), 1);
  // A control object with "Oper": it, not "Oper".
  ClickIcon(Find("IED1LD0/XCBR1/CO/Pos"));
  EXPECT_EQ(mark("IED1LD0/XCBR1/CO/Pos"), 1);
  EXPECT_EQ(mark("IED1LD0/XCBR1/CO/Pos/Oper"), 0);
  EXPECT_EQ(mark("IED1LD0/XCBR1/CO/Pos/Oper/ctlVal"), 0);
  // The ticked nodes are passed on in tree order, ST/Pos before CO/Pos.
  form->AddObjects();
  EXPECT_EQ(added, (std::vector<TMMSvar*>{node("IED1LD0/XCBR1/ST/Pos"), node("IED1LD0/XCBR1/CO/Pos")}));

  // Space unticks the current node.
  form->Tree->setCurrentIndex(Find("IED1LD0/XCBR1/CO/Pos"));
  QTest::keyClick(form->Tree, Qt::Key_Space);
  EXPECT_EQ(mark("IED1LD0/XCBR1/CO/Pos"), 0);

  // A logical node: its data objects, not their attributes.
  ClickIcon(Find("IED1LD0/MMXU1"));
  EXPECT_EQ(mark("IED1LD0/MMXU1/MX/PhV"), 1);
  EXPECT_EQ(mark("IED1LD0/MMXU1/MX/PhV/phsA"), 1);
  EXPECT_EQ(mark("IED1LD0/MMXU1/MX/PhV/phsA/q"), 0);
  EXPECT_EQ(mark("IED1LD0/MMXU1/MX/PhV/phsA/cVal"), 0);
  EXPECT_EQ(mark("IED1LD0/MMXU1/MX/PhV/phsA/cVal/mag"), 0);

  QTest::mouseClick(form->AddObjectsButton, Qt::LeftButton);
  // After Space unticked CO/Pos, the button passes exactly what PickedNodes finds, and no added
  // node is a leaf whose parent is a signal node.
  EXPECT_EQ(added, PickedNodes(client.Root()));
  std::set<TMMSvar*> got(added.begin(), added.end());
  EXPECT_TRUE(got.count(node("IED1LD0/XCBR1/ST/Pos")));
  EXPECT_FALSE(got.count(node("IED1LD0/XCBR1/CO/Pos")));
  for (TMMSvar* v : added) EXPECT_FALSE(v->Children.empty() && v->Parent && IsSignalNode(*v->Parent, client.Dictionary()));

  // A tick not yet added: Esc asks first. Отмена keeps the window, Да adds and closes.
  ClickIcon(Find("IED1LD0/XCBR1/CO/Pos"));
  // Replies are used in order: the first Escape gets Cancel and the window stays, the second gets
  // Yes, which adds and closes; asked counts the questions.
  std::vector<int> replies = {kCancel, kYes};
  int asked = 0;
  answer = [&](QDialog& d) {
    auto* ask = dynamic_cast<ui::TYesNoDialog*>(&d);
    EXPECT_NE(ask, nullptr);
    if (!ask) return int(QDialog::Rejected);
    EXPECT_NE(ask->findChild<QLabel*>(), nullptr);
    int r = replies[std::size_t(asked++)];
    QTest::mouseClick(r == kYes ? ask->yesButton : ask->cancelButton, Qt::LeftButton);
    return d.result();
  };
  // The window must be shown for the Escape key to reach it.
  form->show();
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(form->isVisible());
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(std::count(added.begin(), added.end(), node("IED1LD0/XCBR1/CO/Pos")));
  // Nothing pending: closing asks nothing.
  form->show();
  QTest::keyClick(form.get(), Qt::Key_Escape);
  // With CO/Pos already added nothing is pending, so the third Escape closes without asking and
  // the replies list is not read again.
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(form->isVisible());
}

TEST_F(VmdBrowser, FileLoadThroughTheDialog) {
  form->OpenBrowser(&client, false);
  // The answer picks whatever chosen holds; clearing it makes the answer reject the file dialog.
  QString chosen = kIcd;
  answer = [&](QDialog& d) {
    auto* fd = qobject_cast<QFileDialog*>(&d);
    if (!fd || chosen.isEmpty()) return int(QDialog::Rejected);
    EXPECT_EQ(fd->windowTitle(), "Загрузить конфигурацию из файла");
    EXPECT_EQ(fd->defaultSuffix(), "ICD");
    EXPECT_TRUE(fd->nameFilters().join(";").contains("*.scd"));
    fd->selectFile(chosen);
    return int(QDialog::Accepted);
  };
  QTest::mouseClick(form->LoadFileButton, Qt::LeftButton);
  EXPECT_EQ(modelLoaded, 1);
  EXPECT_EQ(Names(form->Model->index(0, 0)), (std::vector<std::string>{"IED1LD0", "BAY1CTRL"}));
  // The file dialog is the only dialog, so a good file raises no message.
  EXPECT_EQ(dialogTexts.size(), 1u);  // the file dialog only

  // A file the reader refuses: its message, and the tree as it was.
  QTemporaryDir dir;
  QFile bad(dir.filePath("bad.icd"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  // Unclosed elements, so the SCL reader refuses the file.
  bad.write("<SCL><IED name='x'>");
  bad.close();
  chosen = bad.fileName();
  QTest::mouseClick(form->LoadFileButton, Qt::LeftButton);
  // The handler runs even though loading failed; the three titles are the two file dialogs and the
  // error message.
  EXPECT_EQ(modelLoaded, 2);
  ASSERT_EQ(dialogTitles.size(), 3u);
  EXPECT_TRUE(dialogTitles[2].endsWith("Ошибка"));
  EXPECT_EQ(Names(form->Model->index(0, 0)), (std::vector<std::string>{"IED1LD0", "BAY1CTRL"}));
  EXPECT_TRUE(Find("IED1LD0/XCBR1/ST/Pos").isValid());

  // Cancelled: the handler is still told.
  chosen.clear();
  // A cancelled file dialog still calls the handler, taking the count to 3.
  QTest::mouseClick(form->LoadFileButton, Qt::LeftButton);
  EXPECT_EQ(modelLoaded, 3);
}

TEST_F(VmdBrowser, SclWithSeveralIedsAsksWhichOne) {
  QFile f(kIcd);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray icd = f.readAll();
  // A second IED with the same server under another name.
  int start = icd.indexOf("<IED "), end = icd.indexOf("</IED>") + 6;
  QByteArray second = icd.mid(start, end - start).replace("name=\"IED1\"", "name=\"IED2\"");
  icd.insert(end, second);
  QTemporaryDir dir;
  QFile scd(dir.filePath("station.scd"));
  ASSERT_TRUE(scd.open(QIODevice::WriteOnly));
  scd.write(icd);
  scd.close();
  form->OpenBrowser(&client, false);
  QStringList offered;
  answer = [&](QDialog& d) {
    if (auto* fd = qobject_cast<QFileDialog*>(&d)) {
      fd->selectFile(scd.fileName());
      return int(QDialog::Accepted);
    }
    // The IED choice dialog is recognised by its "IedList" child; the offered names are recorded
    // and row 1, IED2, is picked.
    if (auto* list = d.findChild<QListWidget*>("IedList")) {
      for (int i = 0; i < list->count(); ++i) offered << list->item(i)->text();
      list->setCurrentRow(1);
      return int(QDialog::Accepted);
    }
    return int(QDialog::Rejected);
  };
  QTest::mouseClick(form->LoadFileButton, Qt::LeftButton);
  EXPECT_EQ(offered, (QStringList{"IED1", "IED2"}));
  // The logical device name follows the chosen IED, IED2LD0 instead of IED1LD0, while BAY1CTRL is
  // unchanged.
  EXPECT_EQ(Names(form->Model->index(0, 0)), (std::vector<std::string>{"IED2LD0", "BAY1CTRL"}));
}
