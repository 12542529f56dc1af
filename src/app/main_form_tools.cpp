// The Tools and Help menus: the hex embed tool, the online help and the About box.
#include "app/main_form.h"
#include "dialogs/about_form.h"
#include "dialogs/embed_form.h"
#include "dialogs/open_address.h"

namespace qv {

// Enables three menu actions and connects each to its handler; the embed tool and the About box
// come from forms_ and are passed over when absent, while help opens an address.
void TfrmMain::WireToolCommands() {
    for (QAction* a : {Embedbinaryfile1, Helptopics1, AboutQuillvane1})
        a->setEnabled(true);
    connect(Embedbinaryfile1, &QAction::triggered, this, &TfrmMain::Embedbinaryfile1Click);
    connect(Helptopics1, &QAction::triggered, this, &TfrmMain::Helptopics1Click);
    connect(AboutQuillvane1, &QAction::triggered, this, &TfrmMain::AboutQuillvane1Click);
}

void TfrmMain::Embedbinaryfile1Click() {
    Working working(this);
    if (!forms_.embed || locked_)
        return;
    // Set before Execute on each run, so the tool starts with this editor as its target; a locked
    // window never gets here.
    forms_.embed->TargetEdit = Editor;
    forms_.embed->Execute();
}

void TfrmMain::Helptopics1Click() {
    ShowStatus(QStringLiteral("Opening webpage..."));
    OpenAddress(this, HelpPageAddress());
}

void TfrmMain::AboutQuillvane1Click() {
    if (forms_.about)
        forms_.about->exec();
}

} // namespace qv
