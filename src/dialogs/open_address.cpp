/*
 * Sends addresses to the desktop through one replaceable function object, and builds the address
 * of the help page.
 */
#include "dialogs/open_address.h"

#include <QDesktopServices>

#include "endpoints.h"

namespace qv {

std::function<void(QWidget*, const QUrl&)>& AddressOpener() {
    static std::function<void(QWidget*, const QUrl&)> opener = [](QWidget*, const QUrl& address) {
        QDesktopServices::openUrl(address);
    };
    return opener;
}

void OpenAddress(QWidget* owner, const QUrl& address) {
    AddressOpener()(owner, address);
}

QUrl HelpPageAddress() {
    QString host = QStringLiteral(QV_HELP_HOST);
    // The path below brings its own slash, so any at the end of the host are dropped first.
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return QUrl(host + QStringLiteral("/index.php?menu_id=tools&sub_id=quillvane"));
}

} // namespace qv
