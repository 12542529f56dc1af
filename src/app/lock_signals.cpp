/*
 * Turns D-Bus signals about the screen saver, the login session and sleep into the one Qt signal
 * lockRequested. The constructor subscribes to the screen savers and to sleep at once, but the
 * session's Lock signal needs an object path first. That path is built from the environment, or
 * comes in a later reply handled by SessionFound; both ways end in WatchSession.
 */
#include "app/lock_signals.h"

#include <QDBusMessage>
#include <QDBusObjectPath>

#include <unistd.h>

namespace qv {

namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");

} // namespace

LockSignals::LockSignals(QDBusConnection session, QDBusConnection system, QObject* parent)
    : QObject(parent), system_(system) {
    // Service and interface share one name here, and the path is that name with slashes:
    // org.gnome.ScreenSaver at /org/gnome/ScreenSaver.
    for (const char* saver : {"freedesktop", "gnome"}) {
        const QString name = QStringLiteral("org.%1.ScreenSaver").arg(QLatin1String(saver));
        const QString path = QStringLiteral("/org/%1/ScreenSaver").arg(QLatin1String(saver));
        session.connect(name, path, name, QStringLiteral("ActiveChanged"), this,
                        SLOT(ScreenSaverActive(bool)));
    }
    system.connect(kLogin, QStringLiteral("/org/freedesktop/login1"),
                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                   SLOT(PrepareForSleep(bool)));
    // This session's object: named by its id where the session says it, else asked for, without
    // waiting (a machine without logind answers with an error, or never).
    const QByteArray id = qgetenv("XDG_SESSION_ID");
    if (!id.isEmpty()) {
        WatchSession(SessionPath(id));
        return;
    }
    QDBusMessage ask = QDBusMessage::createMethodCall(kLogin, QStringLiteral("/org/freedesktop/login1"),
                                                      QStringLiteral("org.freedesktop.login1.Manager"),
                                                      QStringLiteral("GetSessionByPID"));
    // The cast matters: D-Bus arguments are typed, and the method takes an unsigned 32-bit number,
    // while pid_t is signed.
    ask << static_cast<uint>(::getpid());
    system.callWithCallback(ask, this, SLOT(SessionFound(QDBusMessage)));
}

// Example: "3" gives "_33" and "12" gives "_312", but "c2" stays "c2", since its digit is not
// first.
QString LockSignals::SessionPath(const QByteArray& id) {
    QString path = QStringLiteral("/org/freedesktop/login1/session/");
    if (id.isEmpty())
        return path + QLatin1Char('_');
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < id.size(); ++i) {
        // Unsigned, so that a byte from 0x80 up cannot make c >> 4 a negative index.
        const unsigned char c = static_cast<unsigned char>(id[i]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (letter || (digit && i > 0)) {
            path += QLatin1Char(static_cast<char>(c));
        } else {
            path += QLatin1Char('_');
            path += QLatin1Char(hex[c >> 4]);
            path += QLatin1Char(hex[c & 15]);
        }
    }
    return path;
}

// After an error or an empty reply no session is watched; the screen saver and sleep subscriptions
// stay.
void LockSignals::SessionFound(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        WatchSession(qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path());
}

void LockSignals::WatchSession(const QString& path) {
    system_.connect(kLogin, path, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"),
                    this, SLOT(SessionLocked()));
}

void LockSignals::ScreenSaverActive(bool active) {
    if (active)
        emit lockRequested();
}

void LockSignals::SessionLocked() {
    emit lockRequested();
}

// logind sends true before sleeping and false after waking; only the first asks for a lock.
void LockSignals::PrepareForSleep(bool sleeping) {
    if (sleeping)
        emit lockRequested();
}

} // namespace qv
