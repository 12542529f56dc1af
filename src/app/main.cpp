#include <memory>

#include <QMessageBox>

#include "app/application.h"

int main(int argc, char* argv[]) {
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
