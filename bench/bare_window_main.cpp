// The toolkit's own floor for the start: the least a Qt Widgets editor window is (a main window
// with a menu and a plain text field showing the file, titled with its name), started the way
// the editor is, so that the start benchmark shows how much of the editor's start is Qt's.
#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.menuBar()->addMenu(QStringLiteral("&File"));
    auto* text = new QPlainTextEdit(&window);
    QFile file(QString::fromLocal8Bit(argc > 1 ? argv[1] : ""));
    if (file.open(QIODevice::ReadOnly))
        text->setPlainText(QString::fromUtf8(file.readAll()));
    window.setCentralWidget(text);
    window.setWindowTitle(QString::fromLocal8Bit(argc > 1 ? argv[1] : "") + QStringLiteral(" - Bare"));
    window.show();
    return app.exec();
}
