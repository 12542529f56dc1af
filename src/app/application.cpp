#include "app/application.h"

#include <cstdlib>
#include <exception>

#include <fontconfig/fontconfig.h>

#include <QGridLayout>
#include <QIcon>
#include <QMessageBox>

#include "app/splash_form.h"
#include "dialogs/about_form.h"
#include "dialogs/embed_form.h"
#include "dialogs/encrypt_form.h"
#include "dialogs/password_form.h"
#include "dialogs/window_place.h"
#include "textfile/legacy_codepage.h"

namespace qv {

FontSetUp::FontSetUp() : reading([] { FcInit(); }) {}

FontSetUp::~FontSetUp() {
    if (reading.joinable())
        reading.join();
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    reading.join();
    // Only the name: a display name would be added to every window's caption here.
    setApplicationName(TfrmMain::ProductName);
    setDesktopFileName(QStringLiteral("org.quillvane.Quillvane"));
    setWindowIcon(QIcon(QStringLiteral(":/quillvane.svg")));
    // The code page of the user's language, or the one QUILLVANE_CODEPAGE names.
    auto env = [](const char* name) { return std::getenv(name); };
    LegacyCodePage::SetInForce(
        LegacyCodePage::Choose(env("QUILLVANE_CODEPAGE"), env("LC_ALL"), env("LC_CTYPE"), env("LANG")));
}

namespace {

// A message box as narrow as its text would have the window manager cut its title short
// ("Infor…tion"): a spacer across its grid makes it wide enough, once, before it sizes itself.
void FitTitle(QMessageBox* box) {
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!grid || box->property("qvTitleFitted").toBool())
        return;
    box->setProperty("qvTitleFitted", true);
    const QMargins m = grid->contentsMargins();
    grid->addItem(new QSpacerItem(WidthForTitle(box, box->windowTitle()) - m.left() - m.right(), 0,
                                  QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace

bool Application::notify(QObject* receiver, QEvent* event) {
    QMessageBox* shown = event->type() == QEvent::Show ? qobject_cast<QMessageBox*>(receiver) : nullptr;
    if (shown)
        FitTitle(shown);
    try {
        const bool done = QApplication::notify(receiver, event);
        if (shown && shown->parentWidget()) // placed before its last growth: centred again
            PlaceCentred(shown, shown->parentWidget()->window());
        return done;
    } catch (const std::exception& e) {
        QMessageBox::critical(activeWindow(), TfrmMain::ProductName, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        QMessageBox::critical(activeWindow(), TfrmMain::ProductName, QStringLiteral("Unknown error"));
    }
    return false;
}

Forms Application::CreateForms(const QString& settingsPath) {
    Forms f;
    f.main = new TfrmMain(settingsPath);
    f.main->setAttribute(Qt::WA_DeleteOnClose, false);
    TfrmMain* m = f.main;
    f.about = LazyWindow<TfrmAbout>([m] { return new TfrmAbout(m); });
    f.encrypt = LazyWindow<TfrmEncrypt>([m] { return new TfrmEncrypt(m); });
    f.password = LazyWindow<TfrmPassword>([m] { return new TfrmPassword(m); });
    f.splash = LazyWindow<TfrmSplash>([m] { return new TfrmSplash(m); });
    f.embed = LazyWindow<TfrmEmbed>([m] { return new TfrmEmbed(m); });
    f.main->AttachForms(f);
    return f;
}

} // namespace qv
