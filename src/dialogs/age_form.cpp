#include "dialogs/age_form.h"

#include "crypto/age.h"

#include <vector>

#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

namespace qv {

TfrmAgeSeal::TfrmAgeSeal(QWidget* parent)
    : SealChoice(parent, tr("&Recipients' public keys (age1... or age1pq1...), one per line:")) {
    setObjectName(QStringLiteral("frmAgeSeal"));
    setWindowTitle(tr("Seal as age"));
    edRecipients = new QPlainTextEdit(this);
    edRecipients->setObjectName(QStringLiteral("edRecipients"));
    edRecipients->setMinimumWidth(edRecipients->fontMetrics().averageCharWidth() * 66);
    edRecipients->setFixedHeight(edRecipients->fontMetrics().lineSpacing() * 5);
    btRecipientsFile = new QPushButton(tr("Recipients &file..."), this);
    btRecipientsFile->setObjectName(QStringLiteral("btRecipientsFile"));
    btRecipientsFile->setAutoDefault(false);
    grid->addWidget(edRecipients, kFirstRecipientRow, 1);
    grid->addWidget(btRecipientsFile, kFirstRecipientRow + 1, 1, Qt::AlignLeft);
    AddButtons(tr("&Seal"), {edRecipients, btRecipientsFile});
    connect(btRecipientsFile, &QPushButton::clicked, this, &TfrmAgeSeal::Choose);
}

bool TfrmAgeSeal::Run() {
    return Show(edRecipients);
}

void TfrmAgeSeal::Choose() {
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Select a recipients file"), QString(), tr("Any file (*)"));
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    edRecipients->setPlainText(QString::fromUtf8(file.read(1 << 20)));
}

void TfrmAgeSeal::Confirm() {
    ByPassphrase = rbPassphrase->isChecked();
    if (ByPassphrase) {
        if (!TakePassphrase())
            return;
        ChosenRecipients.clear();
    } else {
        // A mistake in the list is said here, with the list still there to mend.
        const std::string lines = edRecipients->toPlainText().toStdString();
        age::Recipients to;
        size_t bad = 0;
        const QString problem =
            !age::ParseRecipients(lines, to, &bad)
                ? QStringLiteral("Line %1 is no age public key (age1... or age1pq1...).")
                      .arg(static_cast<qulonglong>(bad))
            : to.keys.empty() && to.hybridKeys.empty() ? QStringLiteral("No recipient was given.")
            : !to.keys.empty() && !to.hybridKeys.empty()
                ? QStringLiteral("Post-quantum public keys (age1pq1...) cannot be mixed with classic ones "
                                 "(age1...): the file would be no safer than the classic ones.")
                : QString();
        if (!problem.isEmpty()) {
            QMessageBox::warning(this, windowTitle(), problem);
            edRecipients->setFocus();
            return;
        }
        ChosenRecipients = lines;
    }
    Done();
}

} // namespace qv
