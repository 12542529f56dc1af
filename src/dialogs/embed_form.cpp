/*
 * Lists bytes as hexadecimal text and hands the result to an editor. A click on Embed runs
 * btEmbedClick, which checks the three numbers and the source field and then calls EmbedData. That
 * reads the same widgets again, takes the bytes from a file or from the typed string, formats them
 * with FormatEmbedText and replaces the selection in TargetEdit. The widgets are the only store of
 * the settings, and the Close button merely hides the window, so they last until the next Execute.
 * TargetEdit has to be set beforehand, or the text goes nowhere.
 */
#include "dialogs/embed_form.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <openssl/crypto.h>

#include "buffers/big_buffer.h"
#include "control/edit_control.h"
#include "dialogs/window_place.h"
#include "embed/embed.h"
#include "textfile/int_text.h"

namespace qv {

namespace {

// The parent owns the widget and deletes it with itself, which is why the raw pointers kept in the
// dialog are never deleted here.
template <class W> W* Make(QWidget* parent, const char* name) {
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The group box must already have its layout, since group->layout() is used unchecked. The box
// owns the button; the button group only keeps the choice exclusive and ties it to the index that
// checkedId() later returns.
QRadioButton* Item(QGroupBox* group, QButtonGroup* items, const QString& caption, int index) {
    auto* b = new QRadioButton(caption, group);
    items->addButton(b, index);
    group->layout()->addWidget(b);
    return b;
}

// A field for a small number: wide enough for five digits.
QLineEdit* NumberField(QWidget* parent, const char* name, const char* text) {
    auto* field = Make<QLineEdit>(parent, name);
    field->setText(QString::fromLatin1(text));
    field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 12);
    return field;
}

// A whole file's bytes, or nothing when it cannot be opened, is no regular file, is empty or
// comes short.
struct FileBytes {
    ByteBlock block;
    size_t size = 0;
    // Wipes what was read when the object goes out of scope, also after a short read, because
    // ReadFileBytes sets size to the count that did arrive.
    ~FileBytes() {
        if (block.data())
            OPENSSL_cleanse(block.data(), size);
    }
};

bool ReadFileBytes(const QString& path, FileBytes& out) {
    // Non-blocking, so that a named pipe cannot hang the window; it is refused below anyway.
    int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    // The checks run on the open descriptor, not on the path, so the file examined is the one that
    // is read. Each condition guards the next: the size is used for Grow only once it is known to
    // be a regular file's and above zero.
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              out.block.Grow(static_cast<size_t>(st.st_size), 0);
    if (ok) {
        const size_t size = static_cast<size_t>(st.st_size);
        size_t got = 0;
        // One read may return less than asked, so the loop goes on from got; a signal only repeats
        // the call. If a 10-byte file shrinks and the reads give 6 and then 0, got stays 6 and the
        // result is false. Bytes appended after fstat are not read.
        while (got < size) {
            ssize_t n = ::read(fd, out.block.data() + got, size - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        out.size = got;
        ok = got == size;
    }
    ::close(fd);
    return ok;
}

} // namespace

TfrmEmbed::TfrmEmbed(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmEmbed"));
    setWindowTitle(QStringLiteral("Embed binary file"));
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(false);

    // Laid out by Qt, the dialog takes the size its captions need, in any font and at any scale.
    gbWhat = Make<QGroupBox>(this, "gbWhat");
    gbWhat->setTitle(QStringLiteral("What to embed"));
    rbFile = Make<QRadioButton>(gbWhat, "rbFile");
    rbFile->setText(QStringLiteral("File"));
    rbFile->setChecked(true);
    rbString = Make<QRadioButton>(gbWhat, "rbString");
    rbString->setText(QStringLiteral("String"));
    edAnyFile = Make<QLineEdit>(gbWhat, "edAnyFile");
    btBrowse = Make<QPushButton>(gbWhat, "btBrowse");
    btBrowse->setText(QStringLiteral("..."));
    btBrowse->setToolTip(QStringLiteral("Choose filename..."));
    // Without this the button would become the default while it has the focus, and Enter would
    // open the file chooser instead of pressing Embed.
    btBrowse->setAutoDefault(false);
    btBrowse->setMaximumWidth(btBrowse->fontMetrics().horizontalAdvance(QStringLiteral("...")) * 3);
    auto* what = new QGridLayout(gbWhat);
    auto* kinds = new QHBoxLayout;
    kinds->addWidget(rbFile);
    kinds->addWidget(rbString);
    kinds->addStretch(1);
    what->addLayout(kinds, 0, 0, 1, 2);
    what->addWidget(edAnyFile, 1, 0);
    what->addWidget(btBrowse, 1, 1);

    rgStyle = Make<QGroupBox>(this, "rgStyle");
    rgStyle->setTitle(QStringLiteral("Style"));
    // The layout has to exist before the first Item call, which adds its button to it.
    new QVBoxLayout(rgStyle);
    styleItems = new QButtonGroup(this);
    Item(rgStyle, styleItems, QStringLiteral("HEX style: 1A 8B 7F FF"), 0)->setChecked(true);
    Item(rgStyle, styleItems, QStringLiteral("C array style: 0x1A, 0x8B, 0x7F, 0xFF"), 1);

    rgUnit = Make<QGroupBox>(this, "rgUnit");
    rgUnit->setTitle(QStringLiteral("Unit"));
    new QVBoxLayout(rgUnit);
    unitItems = new QButtonGroup(this);
    // The ids 0, 1 and 2 are cast straight to EmbedUnit in EmbedData, as the style ids are to
    // EmbedStyle, so a change of numbering here must follow those enumerations.
    Item(rgUnit, unitItems, QStringLiteral("Byte"), 0)->setChecked(true);
    Item(rgUnit, unitItems, QStringLiteral("Word"), 1);
    Item(rgUnit, unitItems, QStringLiteral("Integer"), 2);

    GroupBox2 = Make<QGroupBox>(this, "GroupBox2");
    GroupBox2->setTitle(QStringLiteral("Options"));
    Label1 = Make<QLabel>(GroupBox2, "Label1");
    Label1->setText(QStringLiteral("Units for line:"));
    edUFL = NumberField(GroupBox2, "edUFL", "20");
    cbLE = Make<QCheckBox>(GroupBox2, "cbLE");
    cbLE->setText(QStringLiteral("Big endian"));
    // Matches the initial unit, id 0; rgUnitClick runs only on a click and would not set this
    // first state.
    cbLE->setEnabled(false);
    Label2 = Make<QLabel>(GroupBox2, "Label2");
    Label2->setText(QStringLiteral("Tab size:"));
    edTAB = NumberField(GroupBox2, "edTAB", "4");
    Label3 = Make<QLabel>(GroupBox2, "Label3");
    Label3->setText(QStringLiteral("Space size:"));
    edSPACE = NumberField(GroupBox2, "edSPACE", "1");
    Label1->setBuddy(edUFL);
    Label2->setBuddy(edTAB);
    Label3->setBuddy(edSPACE);
    auto* options = new QGridLayout(GroupBox2);
    options->addWidget(Label1, 0, 0);
    options->addWidget(edUFL, 0, 1);
    options->addWidget(cbLE, 0, 2, 1, 2);
    options->addWidget(Label2, 1, 0);
    options->addWidget(edTAB, 1, 1);
    options->addWidget(Label3, 1, 2);
    options->addWidget(edSPACE, 1, 3);
    // Column 4 holds no widget and takes the spare width, which keeps the number fields close to
    // their labels.
    options->setColumnStretch(4, 1);

    btEmbed = Make<QPushButton>(this, "btEmbed");
    btEmbed->setText(QStringLiteral("Embed"));
    btEmbed->setDefault(true);
    btCancel = Make<QPushButton>(this, "btCancel");
    btCancel->setText(QStringLiteral("Close"));
    btCancel->setAutoDefault(false);

    auto* left = new QVBoxLayout;
    left->addWidget(rgStyle);
    left->addWidget(GroupBox2);
    auto* right = new QVBoxLayout;
    right->addWidget(rgUnit);
    right->addStretch(1);
    right->addWidget(btEmbed);
    right->addWidget(btCancel);
    auto* lower = new QHBoxLayout;
    lower->addLayout(left, 1);
    lower->addLayout(right);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gbWhat);
    layout->addLayout(lower);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The twelve entries give eleven linked pairs. Each button group appears by its first button
    // only, and the order differs from the visual one, so a new control needs its own place in
    // this list.
    QWidget* order[] = {
        btBrowse, edAnyFile, rbFile, rbString, btEmbed, btCancel, styleItems->button(0), unitItems->button(0),
        edUFL,    edTAB,     cbLE,   edSPACE};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    // The clicked signal comes from user action, not from setChecked, so code that switches the
    // kind must call rbFileClick itself.
    connect(rbFile, &QRadioButton::clicked, this, &TfrmEmbed::rbFileClick);
    connect(rbString, &QRadioButton::clicked, this, &TfrmEmbed::rbFileClick);
    connect(unitItems, &QButtonGroup::idClicked, this, &TfrmEmbed::rgUnitClick);
    connect(btBrowse, &QPushButton::clicked, this, &TfrmEmbed::btBrowseClick);
    connect(btEmbed, &QPushButton::clicked, this, &TfrmEmbed::btEmbedClick);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::hide);

    ChooseFile = [this] {
        return QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("Any file (*)"));
    };
}

void TfrmEmbed::Execute() {
    // The focus is chosen before show(), while every child still reports itself as not visible.
    // Hence isHidden(), which tells whether rbFileClick hid the button explicitly. A window
    // already up keeps its position and focus widget.
    if (!isVisible()) {
        CentreOn(this, parentWidget());
        // The keyboard order's first control, not the default button the window would pick.
        (btBrowse->isHidden() ? static_cast<QWidget*>(edAnyFile) : btBrowse)->setFocus();
        show();
    }
    raise();
    activateWindow();
}

// The same field holds a path in one mode and the literal text in the other; switching does not
// clear it.
void TfrmEmbed::rbFileClick() {
    const bool file = rbFile->isChecked();
    btBrowse->setVisible(file); // the field takes its room
}

// Id 0 is the single byte, which has no byte order to choose. Disabling the box does not clear its
// check mark, so the choice is back when a larger unit is picked.
void TfrmEmbed::rgUnitClick() {
    cbLE->setEnabled(unitItems->checkedId() != 0);
}

void TfrmEmbed::btBrowseClick() {
    QString path = ChooseFile();
    if (!path.isEmpty())
        edAnyFile->setText(path);
}

void TfrmEmbed::ShowError(const QString& message) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error"), message, QMessageBox::Ok, this);
    box.exec();
}

// The focus moves first because ShowError blocks until the box is dismissed.
void TfrmEmbed::Fail(QLineEdit* field, const QString& message) {
    field->setFocus();
    field->selectAll();
    ShowError(message);
}

void TfrmEmbed::btEmbedClick() {
    // The value is compared only after a successful conversion, and both limits are included: 128
    // passes for the units in a line, 0 and 129 do not, while 0 is accepted for the tab and space
    // sizes.
    auto inRange = [](QLineEdit* field, int lo, int hi) {
        int32_t v = 0;
        return TextToInt32(field->text().toStdString(), v) && v >= lo && v <= hi;
    };
    if (!inRange(edUFL, 1, 128))
        return Fail(edUFL, QStringLiteral("Wrong 'Units for line' value.\nCan be from 1 to 128."));
    if (!inRange(edTAB, 0, 128))
        return Fail(edTAB, QStringLiteral("Wrong 'Tab size' value.\nCan be from 0 to 128."));
    if (!inRange(edSPACE, 0, 64))
        return Fail(edSPACE, QStringLiteral("Wrong 'Space size' value.\nCan be from 0 to 64."));
    if (rbFile->isChecked()) {
        // This catches missing names and directories with a precise message. An empty file or a
        // pipe passes here and is turned down by ReadFileBytes, which leads to the general error
        // below.
        QFileInfo info(edAnyFile->text());
        if (edAnyFile->text().isEmpty() || !info.exists() || info.isDir())
            return Fail(edAnyFile, QStringLiteral("Wrong filename to embed."));
    } else if (edAnyFile->text().isEmpty()) {
        return Fail(edAnyFile, QStringLiteral("Empty text to embed."));
    }
    // The window takes no input while the work runs, and it is enabled again before the result is
    // looked at, so a failure does not leave it locked.
    setEnabled(false);
    bool ok = EmbedData();
    setEnabled(true);
    if (!ok)
        ShowError(QStringLiteral("Data embedding error, please check the inputs."));
}

// Returns false only when the file cannot be read in full. With no TargetEdit the text is dropped
// and the result is still true.
bool TfrmEmbed::EmbedData() {
    int32_t perLine = 0, tab = 0, space = 0;
    // The conversion results are ignored because btEmbedClick has already checked these fields; a
    // direct caller must make sure that they hold valid numbers.
    TextToInt32(edUFL->text().toStdString(), perLine);
    TextToInt32(edTAB->text().toStdString(), tab);
    TextToInt32(edSPACE->text().toStdString(), space);
    const auto style = static_cast<EmbedStyle>(styleItems->checkedId());
    const auto unit = static_cast<EmbedUnit>(unitItems->checkedId());
    std::string text;
    if (rbFile->isChecked()) {
        // Scoped to this branch, so the raw bytes are wiped as soon as the text is formed, before
        // the editor is touched.
        FileBytes bytes;
        if (!ReadFileBytes(edAnyFile->text(), bytes))
            return false;
        text = FormatEmbedText(bytes.block.data(), bytes.size, style, unit, perLine, tab, space,
                               cbLE->isChecked());
    } else {
        // The listing shows the bytes that ToText yields for the string, not Qt's 16-bit units.
        std::string bytes = EditControl::ToText(edAnyFile->text());
        text = FormatEmbedText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), style, unit,
                               perLine, tab, space, cbLE->isChecked());
    }
    if (TargetEdit)
        TargetEdit->ReplaceSelection(text, true);
    return true;
}

} // namespace qv
