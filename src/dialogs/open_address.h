#pragma once

#include <functional>

#include <QUrl>

class QWidget;

namespace qv {

// Hands an address to the desktop's default handler for its scheme (the web browser, the mail
// program). What that program then does is not ours to check.
void OpenAddress(QWidget* owner, const QUrl& address);

// Where OpenAddress sends addresses; tests put a recorder here.
std::function<void(QWidget*, const QUrl&)>& AddressOpener();

// The online help page: the help host with the page's fixed path and query.
QUrl HelpPageAddress();

} // namespace qv
