#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace qv {

// The session's own reasons to lock a sealed document: its screen saver coming on (the
// freedesktop and GNOME interfaces on the session bus), logind locking this session, and the
// machine going to sleep (logind on the system bus). Only the owner of each service name is
// heard: anyone else on the bus may send the same signal, and is ignored.
class LockSignals : public QObject {
    Q_OBJECT

public:
    LockSignals(QDBusConnection session, QDBusConnection system, QObject* parent = nullptr);

    // logind's object path of a session: each byte but a letter, and a digit that begins it,
    // written as _ and two hex digits; "_" for none.
    static QString SessionPath(const QByteArray& id);

signals:
    void lockRequested();

private slots:
    void ScreenSaverActive(bool active);
    void SessionLocked();
    void PrepareForSleep(bool sleeping);
    void SessionFound(const QDBusMessage& reply);

private:
    void WatchSession(const QString& path);
    QDBusConnection system_;
};

} // namespace qv
