#include <fstream>
#include <iterator>
#include <string>

#include <QApplication>
#include <QMainWindow>

#include "control/edit_control.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillvane"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quillvane"));
    auto* editor = new qv::EditControl(&window);
    window.setCentralWidget(editor);
    if (argc > 1) {
        std::ifstream in(argv[1], std::ios::binary);
        editor->SetText(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    window.resize(640, 480);
    window.show();
    editor->setFocus();
    return app.exec();
}
