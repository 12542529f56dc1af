#include "dialogs/font_dialog.h"

#include <QAbstractItemView>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

FontColorDialog::FontColorDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FontDialog"));
    setWindowTitle(tr("Font"));
    fonts_ = new QFontDialog(this);
    fonts_->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    fonts_->setWindowFlags(Qt::Widget); // a part of this dialog, not a window of its own
    fonts_->setSizeGripEnabled(false);  // a grip in the middle of this dialog would be stray
    // The chooser leaves most of its fields unnamed for a screen reader: each column's field and
    // list take their caption's words (each column is made field, list, then caption).
    QWidget* field = nullptr;
    QWidget* list = nullptr;
    for (QWidget* w : fonts_->findChildren<QWidget*>()) {
        if (w->objectName() == QLatin1String("qt_fontDialog_sampleEdit"))
            w->setAccessibleName(tr("Sample"));
        else if (qobject_cast<QLineEdit*>(w))
            field = w;
        else if (qobject_cast<QAbstractItemView*>(w))
            list = w;
        else if (auto* label = qobject_cast<QLabel*>(w); label && label->buddy()) {
            const QString words = label->text().remove(QLatin1Char('&'));
            if (qobject_cast<QComboBox*>(label->buddy()))
                label->buddy()->setAccessibleName(words);
            if (field)
                field->setAccessibleName(words);
            if (list)
                list->setAccessibleName(words + tr(" list"));
            field = list = nullptr;
        }
    }
    colorButton_ = new QPushButton(tr("&Color..."), this);
    colorButton_->setObjectName(QStringLiteral("colorButton"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* colorRow = new QHBoxLayout;
    auto* colorLabel = new QLabel(tr("Text color:"), this);
    colorLabel->setBuddy(colorButton_);
    colorRow->addWidget(colorLabel);
    colorRow->addWidget(colorButton_);
    colorRow->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fonts_);
    layout->addLayout(colorRow);
    layout->addWidget(buttons);
    connect(colorButton_, &QPushButton::clicked, this, &FontColorDialog::PickColor);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Enter and Escape reach the embedded chooser first; they end this dialog, not just it.
    connect(fonts_, &QDialog::accepted, this, &QDialog::accept);
    connect(fonts_, &QDialog::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    ShowColor();
}

void FontColorDialog::SetChoice(const QFont& font, const QColor& color) {
    // A face the system lacks is shown as the face that stands in for it, which is what the
    // editor draws with; the list would otherwise fall back to its first entry.
    QFont shown = font;
    if (!QFontDatabase::hasFamily(font.family()))
        shown.setFamily(QFontInfo(font).family());
    fonts_->setCurrentFont(shown);
    color_ = color;
    ShowColor();
}

QFont FontColorDialog::ChosenFont() const {
    return fonts_->currentFont();
}

void FontColorDialog::ShowColor() {
    QPixmap swatch(24, 12);
    swatch.fill(color_);
    colorButton_->setIcon(QIcon(swatch));
}

void FontColorDialog::PickColor() {
    QColor c = QColorDialog::getColor(color_, this, tr("Text Color"));
    if (c.isValid()) {
        color_ = c;
        ShowColor();
    }
}

} // namespace qv
