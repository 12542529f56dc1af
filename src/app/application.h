#pragma once

#include <thread>

#include <QApplication>

#include "app/main_form.h"

namespace qv {

// fontconfig reads its configuration and caches the first time a font is wanted (about 3 ms):
// begun on another core before the application object connects to the display, it is ready when
// the main window wants its first font.
struct FontSetUp {
    FontSetUp();
    ~FontSetUp(); // in case the application object is never made
    std::thread reading;
};

// The application object. An error that escapes an event handler is shown in an error box and
// the event loop goes on with the next event.
class Application : private FontSetUp, public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Makes the six windows once, in their order: main, About, Encrypt, passphrase, busy, Embed.
    static Forms CreateForms(const QString& settingsPath = QString());
};

} // namespace qv
