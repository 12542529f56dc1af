#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>

class QFontDialog;
class QPushButton;

namespace qv {

// The platform's font chooser, with the text colour beside it: Qt's own font dialog has no
// colour, so it sits here with a colour button under its choices.
class FontColorDialog : public QDialog {
    Q_OBJECT

public:
    explicit FontColorDialog(QWidget* parent = nullptr);

    void SetChoice(const QFont& font, const QColor& color);
    QFont ChosenFont() const;
    QColor ChosenColor() const { return color_; }

    QFontDialog* FontPart() const { return fonts_; }
    QPushButton* ColorButton() const { return colorButton_; }

private:
    void ShowColor();
    void PickColor();

    QFontDialog* fonts_;
    QPushButton* colorButton_;
    QColor color_ = Qt::black;
};

} // namespace qv
