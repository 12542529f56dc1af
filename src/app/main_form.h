#pragma once

#include <string>

#include <QLabel>
#include <QMainWindow>
#include <QTimer>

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

    void AttachForms(const Forms& forms) { forms_ = forms; }

    // --- Display helpers used throughout
    void ShowStatus(const QString& message);
    static QString FileNamePart(const QString& path);
    void UpdateCaption();
    void UpdateCaretPosition();
    void StreamToEditor();
    void EditorToStream();
    void ShowBusy(const QString& text);
    void HideBusy();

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

private:
    void CreateMenus();
    void CreateStatusBar();
    void FormResize();
    void FormActivate();
    void OnApplicationStateChanged(Qt::ApplicationState state);

    Forms forms_;
    bool firstActivation_ = true;
    bool applicationActive_ = false;
};

} // namespace qv
