#pragma once

#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace qv::test {

// Closes every message box that opens while it lives, keeping what each said.
class MessageCatcher {
public:
    MessageCatcher() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text());
                titles.push_back(box->windowTitle());
                icons.push_back(box->icon());
                box->accept();
            }
        });
        timer_.start();
    }
    std::vector<QString> texts, titles;
    std::vector<QMessageBox::Icon> icons;

private:
    QTimer timer_;
};

// Shows a window and waits until it is active and its first activation has run.
inline bool ShowActive(QWidget* w) {
    w->show();
    bool active = QTest::qWaitForWindowActive(w, 5000);
    QTest::qWait(10); // what the activation queued
    return active;
}

} // namespace qv::test
