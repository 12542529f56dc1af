#include "dialogs/embed_form.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include <openssl/crypto.h>

#include "control/edit_control.h"
#include "edit/int_text.h"
#include "embed/embed.h"
#include "textfile/big_buffer.h"

namespace qv {

namespace {

template <class W>
W* Make(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

QRadioButton* Item(QGroupBox* group, QButtonGroup* items, const QString& caption, int index, int y, int width) {
    auto* b = new QRadioButton(caption, group);
    b->setGeometry(8, y, width, 17);
    items->addButton(b, index);
    return b;
}

// A whole file's bytes, or nothing when it cannot be opened, is no regular file, is empty or
// comes short.
struct FileBytes {
    ByteBlock block;
    size_t size = 0;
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
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              out.block.Grow(static_cast<size_t>(st.st_size), 0);
    if (ok) {
        const size_t size = static_cast<size_t>(st.st_size);
        size_t got = 0;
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
    setFixedSize(377, 258);
    // The fixed layout was drawn for a small dialog font; the desktop's usual one is larger.
    QFont small = font();
    small.setPointSizeF(std::min(small.pointSizeF(), 8.0));
    setFont(small);

    gbWhat = Make<QGroupBox>(this, "gbWhat", 8, 8, 361, 73);
    gbWhat->setTitle(QStringLiteral("What to embed"));
    rbFile = Make<QRadioButton>(gbWhat, "rbFile", 16, 24, 49, 17);
    rbFile->setText(QStringLiteral("File"));
    rbFile->setChecked(true);
    rbString = Make<QRadioButton>(gbWhat, "rbString", 72, 24, 49 + 12, 17);
    rbString->setText(QStringLiteral("String"));
    edAnyFile = Make<QLineEdit>(gbWhat, "edAnyFile", 8, 44, 305, 21);
    btBrowse = Make<QPushButton>(gbWhat, "btBrowse", 320, 44, 33, 21);
    btBrowse->setText(QStringLiteral("..."));
    btBrowse->setToolTip(QStringLiteral("Choose filename..."));
    btBrowse->setAutoDefault(false);

    rgStyle = Make<QGroupBox>(this, "rgStyle", 8, 88, 257, 65);
    rgStyle->setTitle(QStringLiteral("Style"));
    styleItems = new QButtonGroup(this);
    Item(rgStyle, styleItems, QStringLiteral("HEX style: 1A 8B 7F FF"), 0, 20, 241)->setChecked(true);
    Item(rgStyle, styleItems, QStringLiteral("C array style: 0x1A, 0x8B, 0x7F, 0xFF"), 1, 40, 241);

    rgUnit = Make<QGroupBox>(this, "rgUnit", 272, 88, 97, 97);
    rgUnit->setTitle(QStringLiteral("Unit"));
    unitItems = new QButtonGroup(this);
    Item(rgUnit, unitItems, QStringLiteral("Byte"), 0, 20, 81)->setChecked(true);
    Item(rgUnit, unitItems, QStringLiteral("Word"), 1, 44, 81);
    Item(rgUnit, unitItems, QStringLiteral("Integer"), 2, 68, 81);

    GroupBox2 = Make<QGroupBox>(this, "GroupBox2", 8, 160, 257, 89);
    GroupBox2->setTitle(QStringLiteral("Options"));
    // Labels and the check box a little wider than drawn, so that no font clips them.
    Label1 = Make<QLabel>(GroupBox2, "Label1", 8, 28, 72, 13 + 4);
    Label1->setText(QStringLiteral("Units for line:"));
    edUFL = Make<QLineEdit>(GroupBox2, "edUFL", 80, 24, 41, 21);
    edUFL->setText(QStringLiteral("20"));
    cbLE = Make<QCheckBox>(GroupBox2, "cbLE", 136, 24, 81 + 30, 17);
    cbLE->setText(QStringLiteral("Big endian"));
    cbLE->setEnabled(false);
    Label2 = Make<QLabel>(GroupBox2, "Label2", 8, 60, 43 + 20, 13 + 4);
    Label2->setText(QStringLiteral("Tab size:"));
    edTAB = Make<QLineEdit>(GroupBox2, "edTAB", 80, 56, 41, 21);
    edTAB->setText(QStringLiteral("4"));
    Label3 = Make<QLabel>(GroupBox2, "Label3", 136 - 6, 60, 55 + 10, 13 + 4);
    Label3->setText(QStringLiteral("Space size:"));
    edSPACE = Make<QLineEdit>(GroupBox2, "edSPACE", 200, 56, 41, 21);
    edSPACE->setText(QStringLiteral("1"));

    btEmbed = Make<QPushButton>(this, "btEmbed", 272, 192, 99, 25);
    btEmbed->setText(QStringLiteral("Embed"));
    btEmbed->setDefault(true);
    btCancel = Make<QPushButton>(this, "btCancel", 272, 224, 99, 25);
    btCancel->setText(QStringLiteral("Close"));
    btCancel->setAutoDefault(false);

    QWidget* order[] = {btBrowse, edAnyFile, rbFile, rbString, btEmbed, btCancel, styleItems->button(0),
                        unitItems->button(0), edUFL, edTAB, cbLE, edSPACE};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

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
    if (!isVisible()) {
        if (QWidget* owner = parentWidget())
            move(owner->frameGeometry().center() - QPoint(width() / 2, height() / 2));
        // The keyboard order's first control, not the default button the window would pick.
        (btBrowse->isHidden() ? static_cast<QWidget*>(edAnyFile) : btBrowse)->setFocus();
        show();
    }
    raise();
    activateWindow();
}

void TfrmEmbed::rbFileClick() {
    const bool file = rbFile->isChecked();
    btBrowse->setVisible(file);
    edAnyFile->resize(file ? 305 : 345, edAnyFile->height());
}

void TfrmEmbed::rgUnitClick() { cbLE->setEnabled(unitItems->checkedId() != 0); }

void TfrmEmbed::btBrowseClick() {
    QString path = ChooseFile();
    if (!path.isEmpty())
        edAnyFile->setText(path);
}

void TfrmEmbed::ShowError(const QString& message) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error"), message, QMessageBox::Ok, this);
    box.exec();
}

void TfrmEmbed::Fail(QLineEdit* field, const QString& message) {
    field->setFocus();
    field->selectAll();
    ShowError(message);
}

void TfrmEmbed::btEmbedClick() {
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
        QFileInfo info(edAnyFile->text());
        if (edAnyFile->text().isEmpty() || !info.exists() || info.isDir())
            return Fail(edAnyFile, QStringLiteral("Wrong filename to embed."));
    } else if (edAnyFile->text().isEmpty()) {
        return Fail(edAnyFile, QStringLiteral("Empty text to embed."));
    }
    setEnabled(false);
    bool ok = EmbedData();
    setEnabled(true);
    if (!ok)
        ShowError(QStringLiteral("Data embedding error, please check the inputs."));
}

bool TfrmEmbed::EmbedData() {
    int32_t perLine = 0, tab = 0, space = 0;
    TextToInt32(edUFL->text().toStdString(), perLine);
    TextToInt32(edTAB->text().toStdString(), tab);
    TextToInt32(edSPACE->text().toStdString(), space);
    const auto style = static_cast<EmbedStyle>(styleItems->checkedId());
    const auto unit = static_cast<EmbedUnit>(unitItems->checkedId());
    std::string text;
    if (rbFile->isChecked()) {
        FileBytes bytes;
        if (!ReadFileBytes(edAnyFile->text(), bytes))
            return false;
        text = FormatEmbedText(bytes.block.data(), bytes.size, style, unit, perLine, tab, space, cbLE->isChecked());
    } else {
        std::string bytes = EditControl::ToText(edAnyFile->text());
        text = FormatEmbedText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), style, unit, perLine,
                               tab, space, cbLE->isChecked());
    }
    if (TargetEdit)
        TargetEdit->ReplaceSelection(text, true);
    return true;
}

} // namespace qv
