#pragma once

#include <QLineEdit>
#include <QMessageBox>
#include <QString>

#include <openssl/crypto.h>

namespace qv {

// Empties a field that held a secret and wipes the text it held: once the field lets go of its
// text, the copy taken here is the only owner of that memory, which is overwritten before it is
// freed.
inline void WipeField(QLineEdit* field) {
    QString text = field->text();
    field->clear();
    if (!text.isEmpty() && !text.isDetached())
        return; // still shared elsewhere: not ours to overwrite
    if (!text.isEmpty())
        OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
}

// Whether a passphrase typed twice is there and the same both times; says what is wrong, over
// dialog, when it is not.
inline bool TwoPassphrasesAgree(QWidget* dialog, QLineEdit* a, QLineEdit* b) {
    if (!a->text().isEmpty() && a->text() == b->text())
        return true;
    QMessageBox::warning(dialog, dialog->windowTitle(),
                         a->text().isEmpty() ? QObject::tr("Type a passphrase.")
                                             : QObject::tr("The two passphrases differ."));
    return false;
}

} // namespace qv
