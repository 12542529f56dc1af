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
    : SealChoice(parent, tr("&Recipients' public keys (age1..., age1pq1... or SSH), one per line:")) {
    setObjectName(QStringLiteral("frmAgeSeal"));
    setWindowTitle(tr("Seal as age"));
    edRecipients = new QPlainTextEdit(this);
    edRecipients->setObjectName(QStringLiteral("edRecipients"));
    edRecipients->setAccessibleName(tr("Recipients"));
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
        const QString problem = QString::fromStdString(age::RecipientsProblem(lines, to));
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
