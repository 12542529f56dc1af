#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include "app/window_prompts.h"
#include "control/edit_control.h"
#include "textfile/file_state.h"

class QAction;
class QMenu;

namespace qv {

class TfrmSplash;
class TfrmAbout;
class TfrmEncrypt;
class TfrmPassword;
class TfrmEmbed;

// The windows made once at start, in this order, and kept until the end.
struct Forms {
    class TfrmMain* main = nullptr;
    TfrmAbout* about = nullptr;
    TfrmEncrypt* encrypt = nullptr;
    TfrmPassword* password = nullptr;
    TfrmSplash* splash = nullptr;
    TfrmEmbed* embed = nullptr;
};

// The main window: the editor under the menu bar, the three-panel status bar, the document's
// name and state, and the privacy guard's timers.
class TfrmMain : public QMainWindow {
    Q_OBJECT

public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    void AttachForms(const Forms& forms);
    // Who answers the questions: real dialogs, or a script in tests.
    void SetPrompts(std::unique_ptr<WindowPrompts> prompts) { prompts_ = std::move(prompts); }
    WindowPrompts& Prompts() { return *prompts_; }
    // The arguments the first activation looks at (the program's own, unless a test sets them).
    void SetCommandLine(const QStringList& arguments) { commandLine_ = arguments; }
    // Set when a failed command-line load told the application to quit.
    bool QuitRequested() const { return quitRequested_; }

    // --- Display helpers used throughout
    void ShowStatus(const QString& message);
    static QString FileNamePart(const QString& path);
    void UpdateCaption();
    void UpdateCaretPosition();
    void StreamToEditor();
    void EditorToStream();
    void ShowBusy(const QString& text);
    void HideBusy();

    // --- File commands
    void New1Click();
    void Open2Click();
    void Save2Click();
    void SaveAs1Click();
    void Exit2Click();
    void File2Click();
    bool ConfirmSaveChanges();

    // --- Privacy guard
    void ApplicationEvents1Activate();
    void ApplicationEvents1Deactivate();
    void SecureTimerTimer();
    void FaderTimer();
    void MinimizerTimer();

    // --- Document state
    QString CurrentFileName = QStringLiteral("Untitled");
    bool HasFileName = false;
    static const QString ProductName;
    int LastCaretLine = 0;
    int LastCaretColumn = 0;

    EditControl* Editor = nullptr;
    FileState State; // TextStream, LineFormat, EncodingFormat, LastError, key material

    QTimer SecureTimer;
    QTimer Fader;
    QTimer Minimizer;

    QLabel* StatusPanel[3] = {};

    // Menu items, named as their captions.
    QMenu* File2 = nullptr;
    QAction* New1 = nullptr;
    QAction* Open2 = nullptr;
    QAction* Save2 = nullptr;
    QAction* SaveAs1 = nullptr;
    QAction* PrintSetup1 = nullptr;
    QAction* Print1 = nullptr;
    QAction* Exit2 = nullptr;
    QMenu* Edit2 = nullptr;
    QAction* Undo1 = nullptr;
    QAction* Cut1 = nullptr;
    QAction* Copy1 = nullptr;
    QAction* Paste1 = nullptr;
    QAction* Delete1 = nullptr;
    QAction* Find1 = nullptr;
    QAction* FindNext1 = nullptr;
    QAction* Replace1 = nullptr;
    QAction* GoTo1 = nullptr;
    QAction* SelectAll1 = nullptr;
    QAction* TimeDate1 = nullptr;
    QMenu* Format1 = nullptr;
    QAction* WordWrap1 = nullptr;
    QAction* Font1 = nullptr;
    QMenu* View1 = nullptr;
    QAction* StatusBar1 = nullptr;
    QMenu* Extra1 = nullptr;
    QAction* Embedbinaryfile1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* Helptopics1 = nullptr;
    QAction* AboutQuillvane1 = nullptr;

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void CreateMenus();
    void WireFileCommands();
    void CreateStatusBar();
    void FormResize();
    void FormActivate();
    void OnApplicationStateChanged(Qt::ApplicationState state);
    // A menu item's shortcut runs its menu's enabling rule first and does nothing, not even
    // reaching the editor, while the item is disabled.
    void Route(QAction* action, std::function<void()> menuRule);
    bool RouteShortcut(QKeyEvent* e);
    bool LoadDocument(const QString& path);

    Forms forms_;
    std::unique_ptr<WindowPrompts> prompts_;
    QStringList commandLine_;
    struct RoutedShortcut {
        QAction* action;
        std::function<void()> menuRule;
    };
    std::vector<RoutedShortcut> routes_;
    bool firstActivation_ = true;
    bool applicationActive_ = false;
    bool quitRequested_ = false;
};

} // namespace qv
