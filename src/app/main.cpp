#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QFile>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QMessageBox>
#include <QProcess>
#include <QStringList>

#include "app/application.h"
#include "app/command_line.h"
#include "buffers/process_guard.h"

namespace {

// Prints text on a stream; false when it cannot be written.
bool Print(const std::string& text, FILE* stream) {
    return text.empty() || (std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0);
}

} // namespace

int main(int argc, char* argv[]) {
    qv::HardenProcess();
    // --help, --version and usage errors are answered on the terminal, before anything needs a
    // display.
    const qv::CommandLine command = qv::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (command.exitStatus >= 0) {
        Print(command.err, stderr);
        if (!Print(command.out, stdout)) {
            std::fputs("quillvane: cannot write standard output\n", stderr);
            return 2;
        }
        return command.exitStatus;
    }
    // Qt sees its own options alone: a file named like one of them, after "--", stays a file.
    // Qt keeps the arguments it is given for as long as it runs.
    static std::vector<char*> qtArgv{argv[0]};
    static std::vector<std::string> qtArguments = command.qt;
    for (std::string& a : qtArguments)
        qtArgv.push_back(a.data());
    qtArgv.push_back(nullptr);
    static int qtArgc = static_cast<int>(qtArgv.size()) - 1;
    qv::Application app(qtArgc, qtArgv.data());
    std::unique_ptr<qv::TfrmMain> main;
    try {
        main.reset(qv::Application::CreateForms().main);
    } catch (const std::exception& e) {
        // Failing while the windows are made ends the program, after saying why.
        QMessageBox::critical(nullptr, qv::TfrmMain::ProductName, QString::fromLocal8Bit(e.what()));
        return 1;
    }
    main->SetCommandLine(command.hasDocument ? QStringList{QFile::decodeName(command.document.c_str())}
                                             : QStringList{});
    main->WatchLockSignals(QDBusConnection::sessionBus(), QDBusConnection::systemBus());
    main->show();
    // Each further file in a window of its own: an editor of its own, as if started for it, with
    // the same Qt options. The names go as arguments, never through a shell.
    for (const std::string& other : command.others) {
        QStringList arguments;
        for (const std::string& q : command.qt)
            arguments << QString::fromLocal8Bit(q.c_str());
        arguments << QStringLiteral("--") << QFile::decodeName(other.c_str());
        if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments))
            std::fprintf(stderr, "quillvane: cannot open %s in a window of its own\n", other.c_str());
    }
    const int status = app.exec();
    main.reset(); // the document's text is wiped with the window
    qv::WipeUsedStack();
    return status;
}
