/*
 * Provides modeless find and replace dialogs and a modal one-line question. The two search dialogs
 * do no searching: a button copies the controls into public members and then emits a signal, so a
 * receiver finds the settings ready to read. Execute goes the other way, loading the controls from
 * those members before showing the window. The dialogs stay open after a signal, so a search can
 * be repeated. The three share a text field that holds one line of limited length.
 */
#include "edit/find_dialogs.h"

#include "dialogs/window_place.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>

#include "dialogs/window_place.h"

namespace qv {

namespace {

// The most characters a field accepts; longer text is cut, whether typed, pasted or set by code.
constexpr int kMaxText = 255;

QLineEdit* TextField(QWidget* parent, const char* name) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setMaxLength(kMaxText);
    field->setMinimumWidth(220);
    // One line only, as a single-line field of the platform keeps of a paste: a search or a
    // replacement never holds a line break.
    QObject::connect(field, &QLineEdit::textChanged, field, [field](const QString& text) {
        // Pasting "one", a line break and "two" leaves "one". Setting the shortened text signals a
        // change again, but it then holds no break, so the second pass does nothing.
        qsizetype cut = text.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]")));
        if (cut >= 0)
            field->setText(text.left(cut));
    });
    return field;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    // A push button in a dialog otherwise becomes the default when it has the focus, and would
    // take Enter from the button chosen with setDefault.
    b->setAutoDefault(false);
    return b;
}

// Raising changes the stacking order and activating asks for the keyboard focus; a window already
// open may need both.
void BringToFront(QDialog* d) {
    d->raise();
    d->activateWindow();
}

} // namespace

TFindDialog::TFindDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FindDialog"));
    setWindowTitle(tr("Find"));
    // The window that owns the dialog stays usable while it is open.
    setModal(false);
    edFind = TextField(this, "edFind");
    auto* label = new QLabel(tr("Fi&nd what:"), this);
    label->setBuddy(edFind);
    cbWholeWord = new QCheckBox(tr("Match &whole word only"), this);
    cbMatchCase = new QCheckBox(tr("Match &case"), this);
    cbWrapAround = new QCheckBox(tr("&Wrap around"), this);
    cbWrapAround->setObjectName(QStringLiteral("cbWrapAround"));
    auto* direction = new QGroupBox(tr("Direction"), this);
    rbUp = new QRadioButton(tr("&Up"), direction);
    rbDown = new QRadioButton(tr("&Down"), direction);
    auto* dirLayout = new QHBoxLayout(direction);
    dirLayout->addWidget(rbUp);
    dirLayout->addWidget(rbDown);
    btFindNext = Button(this, "btFindNext", tr("&Find Next"));
    btFindNext->setDefault(true);
    btCancel = Button(this, "btCancel", tr("Cancel"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(edFind, 0, 1, 1, 2);
    grid->addWidget(btFindNext, 0, 3);
    grid->addWidget(cbWholeWord, 1, 0, 1, 2);
    grid->addWidget(btCancel, 1, 3);
    grid->addWidget(cbMatchCase, 2, 0, 1, 2);
    grid->addWidget(cbWrapAround, 3, 0, 1, 2);
    // The group box spans rows 1 and 2 of column 2, beside the first two check boxes, which end at
    // column 1.
    grid->addWidget(direction, 1, 2, 2, 1);

    auto updateButton = [this] { btFindNext->setEnabled(!edFind->text().isEmpty()); };
    connect(edFind, &QLineEdit::textChanged, this, updateButton);
    // An empty field has signalled no change yet, so the button's first state is set by hand.
    updateButton();
    // The members are filled before the signal goes out, because Find carries no arguments and a
    // directly connected receiver runs inside the emit.
    connect(btFindNext, &QPushButton::clicked, this, [this] {
        FindText = edFind->text();
        Down = rbDown->isChecked();
        MatchCase = cbMatchCase->isChecked();
        WholeWord = cbWholeWord->isChecked();
        WrapAround = cbWrapAround->isChecked();
        emit Find();
    });
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Callers set the public members first if they want other starting values. What was typed but
// never searched for is dropped here, since the members change on Find Next and not on Cancel.
void TFindDialog::Execute() {
    // An open dialog is just brought forward; reloading it would overwrite what the user is
    // typing.
    if (isVisible()) {
        BringToFront(this);
        return;
    }
    // The change signal from this also updates Find Next, so an empty FindText leaves it disabled.
    edFind->setText(FindText);
    edFind->selectAll();
    (Down ? rbDown : rbUp)->setChecked(true);
    cbMatchCase->setChecked(MatchCase);
    cbWholeWord->setChecked(WholeWord);
    cbWrapAround->setChecked(WrapAround);
    edFind->setFocus();
    show();
    BringToFront(this);
}

// Built like the find dialog, but with a replacement field, two more action buttons and no choice
// of direction.
TReplaceDialog::TReplaceDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ReplaceDialog"));
    setWindowTitle(tr("Replace"));
    setModal(false);
    edFind = TextField(this, "edFind");
    edReplace = TextField(this, "edReplace");
    auto* findLabel = new QLabel(tr("Fi&nd what:"), this);
    findLabel->setBuddy(edFind);
    auto* replaceLabel = new QLabel(tr("Re&place with:"), this);
    replaceLabel->setBuddy(edReplace);
    cbWholeWord = new QCheckBox(tr("Match &whole word only"), this);
    cbMatchCase = new QCheckBox(tr("Match &case"), this);
    cbWrapAround = new QCheckBox(tr("&Wrap around"), this);
    cbWrapAround->setObjectName(QStringLiteral("cbWrapAround"));
    btFindNext = Button(this, "btFindNext", tr("&Find Next"));
    btFindNext->setDefault(true);
    btReplace = Button(this, "btReplace", tr("&Replace"));
    btReplaceAll = Button(this, "btReplaceAll", tr("Replace &All"));
    btCancel = Button(this, "btCancel", tr("Cancel"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(findLabel, 0, 0);
    grid->addWidget(edFind, 0, 1);
    grid->addWidget(btFindNext, 0, 2);
    grid->addWidget(replaceLabel, 1, 0);
    grid->addWidget(edReplace, 1, 1);
    grid->addWidget(btReplace, 1, 2);
    grid->addWidget(btReplaceAll, 2, 2);
    grid->addWidget(cbWholeWord, 3, 0, 1, 2);
    grid->addWidget(cbMatchCase, 4, 0, 1, 2);
    grid->addWidget(cbWrapAround, 5, 0, 1, 2);
    grid->addWidget(btCancel, 3, 2);

    // The three actions need something to search for. The replacement is not checked, so it may be
    // empty, which amounts to deleting what is found.
    auto updateButtons = [this] {
        bool any = !edFind->text().isEmpty();
        for (QPushButton* b : {btFindNext, btReplace, btReplaceAll})
            b->setEnabled(any);
    };
    connect(edFind, &QLineEdit::textChanged, this, updateButtons);
    updateButtons();
    connect(btFindNext, &QPushButton::clicked, this, [this] {
        TakeControls();
        emit Find();
    });
    // The signal's argument tells the two replace buttons apart: false here, true for Replace All.
    connect(btReplace, &QPushButton::clicked, this, [this] {
        TakeControls();
        emit Replace(false);
    });
    connect(btReplaceAll, &QPushButton::clicked, this, [this] {
        TakeControls();
        emit Replace(true);
    });
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Cancel, Escape and the close box all end in reject.
    connect(this, &QDialog::rejected, this, &TReplaceDialog::Close);
}

// Called before each of this dialog's action signals, so Find and Replace see the same fresh
// settings whichever button was pressed.
void TReplaceDialog::TakeControls() {
    FindText = edFind->text();
    ReplaceText = edReplace->text();
    MatchCase = cbMatchCase->isChecked();
    WholeWord = cbWholeWord->isChecked();
    WrapAround = cbWrapAround->isChecked();
}

void TReplaceDialog::Execute() {
    // As in the find dialog, a visible window keeps its unsaved edits and is only brought forward.
    if (isVisible()) {
        BringToFront(this);
        return;
    }
    // Selected after being set, so that typing replaces the last search text at once.
    edFind->setText(FindText);
    edFind->selectAll();
    edReplace->setText(ReplaceText);
    cbMatchCase->setChecked(MatchCase);
    cbWholeWord->setChecked(WholeWord);
    cbWrapAround->setChecked(WrapAround);
    edFind->setFocus();
    show();
    BringToFront(this);
}

// Asks for one line of text, starting from value, and returns true when it is confirmed. On any
// other ending value is untouched, so a caller can pass its live setting. An empty answer is
// accepted too; callers that can't use one must check for it.
bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value) {
    QDialog box(parent);
    box.setObjectName(QStringLiteral("InputQuery"));
    box.setWindowTitle(caption);
    auto* label = new QLabel(prompt, &box);
    auto* field = TextField(&box, "edValue");
    label->setBuddy(field);
    // The starting value passes through the field's limits as well: a line break or anything past
    // 255 characters is cut, and OK then returns the shortened text.
    field->setText(value);
    field->selectAll();
    auto* ok = new QPushButton(QObject::tr("OK"), &box);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QObject::tr("Cancel"), &box);
    QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &box, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(&box);
    layout->addWidget(label);
    layout->addWidget(field);
    layout->addLayout(buttons);
    // The parent may be a control within a window, so its top-level window is used for centring.
    // Without a parent the box is sized but not moved.
    CentreOn(&box, parent ? parent->window() : nullptr);
    // Waits here until the box closes; Escape and the close box count as a refusal, as Cancel
    // does.
    if (box.exec() != QDialog::Accepted)
        return false;
    value = field->text();
    return true;
}

} // namespace qv
