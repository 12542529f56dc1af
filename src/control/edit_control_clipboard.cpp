// The clipboard and the primary selection: what the control offers other programs, and what a
// secret text's copies are marked and taken off as.
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPointer>

#include "control/edit_control.h"

namespace qv {

void EditControl::Copy() {
    if (buffer_.SelLength() == 0)
        return;
    // Other programs here break lines with LF alone.
    QString text = FromText(buffer_.SelectedText());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    auto* mime = new QMimeData;
    mime->setText(text);
    const bool secret = TextIsSecret();
    if (secret)
        mime->setData(QLatin1String(kSecretHint), QByteArrayLiteral("secret"));
    QApplication::clipboard()->setMimeData(mime); // the clipboard owns it
    secretCopy_ = secret ? mime : nullptr;
}

void EditControl::TakeSecretCopiesOff() {
    if (!QApplication::instance())
        return;
    QClipboard* cb = QApplication::clipboard();
    // Only what is still ours: a later copy, ours or another program's, stays.
    if (secretCopy_ && cb->mimeData(QClipboard::Clipboard) == secretCopy_)
        cb->clear(QClipboard::Clipboard);
    secretCopy_ = nullptr;
    // The primary selection is read from the text as it is: it goes with the text.
    if (primary_ && cb->supportsSelection() && cb->mimeData(QClipboard::Selection) == primary_) {
        cb->clear(QClipboard::Selection);
        primary_ = nullptr;
    }
}

void EditControl::Cut() {
    if (buffer_.SelLength() == 0)
        return;
    Copy();
    ClearSelection();
}

void EditControl::Paste() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return;
    ReplaceChecked(ToText(data->text()), true);
    AfterEdit();
    AfterSelectionMove();
    ScrollCaretIntoView();
}

bool EditControl::ClipboardHasText() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    return data && data->hasText();
}

namespace {

// The primary selection, offered without a copy of the text: a program that pastes it gets the
// selection as it is then, as a text view of the other toolkit gives it. Selecting more with
// each key costs nothing however large the selection grows.
class PrimarySelection : public QMimeData {
public:
    explicit PrimarySelection(EditControl* edit) : edit_(edit) {}
    QStringList formats() const override {
        QStringList f{QStringLiteral("text/plain"), QStringLiteral("text/plain;charset=utf-8")};
        if (edit_ && edit_->TextIsSecret())
            f.append(QLatin1String(EditControl::kSecretHint));
        return f;
    }
    bool hasFormat(const QString& mime) const override { return formats().contains(mime); }

protected:
    QVariant retrieveData(const QString& mime, QMetaType type) const override {
        if (!edit_ || !hasFormat(mime))
            return {};
        if (mime == QLatin1String(EditControl::kSecretHint))
            return QVariant(QByteArrayLiteral("secret"));
        QString text = EditControl::FromText(edit_->SelectedText());
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        return type.id() == QMetaType::QString ? QVariant(text) : QVariant(text.toUtf8());
    }

private:
    QPointer<EditControl> edit_;
};

} // namespace

void EditControl::OfferPrimarySelection() {
    QClipboard* cb = QApplication::clipboard();
    if (!cb->supportsSelection())
        return;
    // Another program's selection is never ours, whatever address its data took.
    const bool ours = primary_ && cb->ownsSelection() && cb->mimeData(QClipboard::Selection) == primary_;
    if (buffer_.SelLength() > 0 && !ours) {
        auto* mime = new PrimarySelection(this);
        primary_ = mime;
        cb->setMimeData(mime, QClipboard::Selection); // the clipboard owns it
    } else if (buffer_.SelLength() == 0 && ours) {
        cb->clear(QClipboard::Selection); // nothing selected: nothing offered
        primary_ = nullptr;
    }
}

} // namespace qv
