// A window holding a DI32 board at address 0 and a control-station port that passes all its
// inputs on: the smallest configuration with signals, a port map and terminals to review.
#pragma once
#include <QAction>

#include "model/boards.h"
#include "model/params.h"
#include "model/storage.h"
#include "ports/port_menu.h"
#include "ports/port_pu.h"
#include "ui_fixture.h"

namespace t32::test {

class BoardAndPortUiTest : public UiTest {
 protected:
  void Build() {
    TDocument& d = Doc();
    TNode* n = d.Tree().Add(d.Tree().Root(), factory.Make(4, TItemPlace::Board));
    static_cast<TBlock*>(n->Item())->SetAddress(0);
    d.AfterEdit();
    auto* pu = static_cast<TPortPU*>(AddPortFromMenu(d, 101)->Item());
    pu->Table(kSigTS)->AddFromList(d.Storage().List(kSigTS), true);
    d.AfterEdit();
    board = n;
  }
  QAction* Action(const char* name) { return form->findChild<QAction*>(name); }
  TNode* board = nullptr;
};

}  // namespace t32::test
