#pragma once

#include <QApplication>

#include "app/main_form.h"

namespace qv {

// The application object. An error that escapes an event handler is shown in an error box and
// the event loop goes on with the next event.
class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Makes the six windows once, in their order: main, About, Encrypt, passphrase, busy, Embed.
    static Forms CreateForms(const QString& settingsPath = QString());
};

} // namespace qv
