#include <cstdio>
#include <cstring>
#include <memory>

#include <QMessageBox>

#include "app/application.h"
#include "quillvane_version.h"

namespace {

const char kHelp[] =
    "usage: quillvane [FILE]\n"
    "A plain-text editor that also keeps text in encrypted ETXT files.\n"
    "FILE, when it names an existing file, is opened as the window first shows.\n"
    "(A file named like an option opens as ./--help.)\n"
    "\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Text is held as UTF-8. Files of 8-bit text are read and saved through a legacy code page:\n"
    "the one QUILLVANE_CODEPAGE names (874, 932, 936, 949, 950, 1250 to 1258, or a name iconv\n"
    "knows), else the one of the locale's language. Settings are kept in quillvane.ini\n"
    "beside the program when its folder is writable, else in $XDG_CONFIG_HOME/quillvane/.\n";

// Answers --help and --version on the terminal, before anything needs a display. Returns -1
// when the program should go on to open its window.
int AnswerOnTerminal(int argc, char** argv) {
    if (argc < 2)
        return -1;
    const char* text = nullptr;
    if (std::strcmp(argv[1], "--help") == 0)
        text = kHelp;
    else if (std::strcmp(argv[1], "--version") == 0)
        text = "quillvane " QV_VERSION "\n";
    if (!text)
        return -1;
    if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
        std::fputs("quillvane: cannot write standard output\n", stderr);
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (int status = AnswerOnTerminal(argc, argv); status >= 0)
        return status;
    qv::Application app(argc, argv);
    std::unique_ptr<qv::TfrmMain> main;
    try {
        main.reset(qv::Application::CreateForms().main);
    } catch (const std::exception& e) {
        // Failing while the windows are made ends the program, after saying why.
        QMessageBox::critical(nullptr, qv::TfrmMain::ProductName, QString::fromLocal8Bit(e.what()));
        return 1;
    }
    main->show();
    return app.exec();
}
