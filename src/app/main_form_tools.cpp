// The Tools menu: the hex embed tool.
#include "app/main_form.h"
#include "dialogs/embed_form.h"

namespace qv {

void TfrmMain::WireToolCommands() {
    Embedbinaryfile1->setEnabled(true);
    connect(Embedbinaryfile1, &QAction::triggered, this, &TfrmMain::Embedbinaryfile1Click);
}

void TfrmMain::Embedbinaryfile1Click() {
    if (!forms_.embed)
        return;
    forms_.embed->TargetEdit = Editor;
    forms_.embed->Execute();
}

} // namespace qv
