/*
 * Tests the tool window that writes the bytes of a file or of a typed string into an editor as a
 * hex listing. The fixture shows the form without a blocking loop, so the tests click and read
 * directly and call processEvents where layout has to catch up. Pressing Embed checks the numbers
 * first, then the source, then reads it; a failure at any of these steps gives one message box and
 * leaves the editor's text alone, while success replaces the editor's selection and keeps the form
 * open.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "control/edit_control.h"
#include "dialogs/embed_form.h"
#include "support/qt_helpers.h"
#include "test_util.h"

namespace qv {
namespace {

class EmbedForm : public ::testing::Test {
protected:
    void SetUp() override {
        // The form writes into whatever TargetEdit points to, so it is set before a test can press
        // Embed.
        form.TargetEdit = &editor;
        form.show();
        QApplication::processEvents();
    }
    std::string Text() const { return editor.Text(); }

    test::TempDir dir;
    // Declared before the form, so that it is destroyed after it: the form holds a pointer to this
    // editor.
    EditControl editor;
    TfrmEmbed form;
    test::MessageCatcher boxes;
};

TEST_F(EmbedForm, StartsWithTheGivenValues) {
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Embed binary file"));
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(form.rbFile->isChecked());
    EXPECT_EQ(form.styleItems->checkedId(), 0);
    EXPECT_EQ(form.unitItems->checkedId(), 0);
    EXPECT_EQ(form.edUFL->text(), QStringLiteral("20"));
    EXPECT_EQ(form.edTAB->text(), QStringLiteral("4"));
    EXPECT_EQ(form.edSPACE->text(), QStringLiteral("1"));
    EXPECT_FALSE(form.cbLE->isEnabled());
    EXPECT_FALSE(form.cbLE->isChecked());
    EXPECT_TRUE(form.btEmbed->isDefault());
    EXPECT_EQ(form.btBrowse->toolTip(), QStringLiteral("Choose filename..."));
    // The keyboard order.
    QWidget* order[] = {form.btBrowse, form.edAnyFile, form.rbFile, form.rbString, form.btEmbed, form.btCancel};
    // nextInFocusChain gives the direct neighbour, focusable or not, so a widget slipped in
    // between two of these would fail the test.
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        EXPECT_EQ(order[i]->nextInFocusChain(), order[i + 1]) << i;
}

TEST_F(EmbedForm, FileOrStringAndTheUnitsBigEndianBox) {
    const int withBrowse = form.edAnyFile->width();
    form.rbString->click();
    // The layout is worked out again when events are processed, so the new width cannot be read
    // before this.
    QApplication::processEvents();
    EXPECT_FALSE(form.btBrowse->isVisible());
    EXPECT_GT(form.edAnyFile->width(), withBrowse) << "the field takes the button's room";
    form.rbFile->click();
    QApplication::processEvents();
    EXPECT_TRUE(form.btBrowse->isVisible());
    EXPECT_EQ(form.edAnyFile->width(), withBrowse);

    // Unit 0 lists single bytes, which have no byte order, so the box is disabled there; units 1
    // and 2 enable it.
    form.unitItems->button(1)->click();
    EXPECT_TRUE(form.cbLE->isEnabled());
    form.cbLE->setChecked(true);
    form.unitItems->button(0)->click();
    EXPECT_FALSE(form.cbLE->isEnabled());
    EXPECT_TRUE(form.cbLE->isChecked()) << "kept while disabled";
    form.unitItems->button(2)->click();
    EXPECT_TRUE(form.cbLE->isEnabled());
    EXPECT_TRUE(form.cbLE->isChecked());

    form.edAnyFile->setText(QStringLiteral("before"));
    form.ChooseFile = [] { return QString(); };
    form.btBrowse->click();
    EXPECT_EQ(form.edAnyFile->text(), QStringLiteral("before")) << "a cancelled choice changes nothing";
    form.ChooseFile = [] { return QStringLiteral("/some/file"); };
    form.btBrowse->click();
    EXPECT_EQ(form.edAnyFile->text(), QStringLiteral("/some/file"));
}

TEST_F(EmbedForm, ChecksInOrderWithMessagesFocusAndSelection) {
    test::WriteText(dir / "data.bin", "AB");
    const QString file = QString::fromStdString(dir / "data.bin");
    // Rows carry later faults on purpose to fix the order of the checks. With 0, -1 and 65 all
    // three numbers are wrong, yet just the first is reported; with 128, -1 and 65 the first
    // passes at its upper limit and the tab size is reported. The sources come last: a folder, a
    // missing file and an empty string.
    struct {
        const char *ufl, *tab, *space;
        bool string;
        QString what;
        QLineEdit* field;
        const char* message;
    } cases[] = {
        {"0", "-1", "65", false, file, form.edUFL, "Wrong 'Units for line' value.\nCan be from 1 to 128."},
        {"129", "4", "1", false, file, form.edUFL, "Wrong 'Units for line' value.\nCan be from 1 to 128."},
        {"x", "4", "1", false, file, form.edUFL, "Wrong 'Units for line' value.\nCan be from 1 to 128."},
        {"128", "-1", "65", false, file, form.edTAB, "Wrong 'Tab size' value.\nCan be from 0 to 128."},
        {"1", "129", "1", false, file, form.edTAB, "Wrong 'Tab size' value.\nCan be from 0 to 128."},
        {"1", "0", "65", false, file, form.edSPACE, "Wrong 'Space size' value.\nCan be from 0 to 64."},
        {"1", "0", "", false, file, form.edSPACE, "Wrong 'Space size' value.\nCan be from 0 to 64."},
        {"1", "0", "0", false, QString::fromStdString(dir.path()), form.edAnyFile, "Wrong filename to embed."},
        {"1", "0", "0", false, file + "-missing", form.edAnyFile, "Wrong filename to embed."},
        {"1", "0", "0", true, QString(), form.edAnyFile, "Empty text to embed."},
    };
    for (const auto& c : cases) {
        // The fixture's catcher lives through all rows, so it is emptied for the count of one box
        // to mean this row's.
        boxes.texts.clear();
        boxes.icons.clear();
        form.edUFL->setText(QString::fromLatin1(c.ufl));
        form.edTAB->setText(QString::fromLatin1(c.tab));
        form.edSPACE->setText(QString::fromLatin1(c.space));
        (c.string ? form.rbString : form.rbFile)->click();
        form.edAnyFile->setText(c.what);
        form.btEmbed->click();
        ASSERT_EQ(boxes.texts.size(), 1u) << c.message;
        EXPECT_EQ(boxes.texts[0], QString::fromLatin1(c.message));
        EXPECT_EQ(boxes.titles[0], QStringLiteral("Error"));
        EXPECT_EQ(boxes.icons[0], QMessageBox::NoIcon);
        EXPECT_EQ(form.focusWidget(), c.field) << c.message;
        // Comparing with text() covers the empty fields too, where there is nothing to select.
        EXPECT_EQ(c.field->selectedText(), c.field->text()) << c.message;
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(Text(), "");
    }
}

TEST_F(EmbedForm, UnreadableOrEmptyFilesFailWithoutTouchingTheEditor) {
    test::WriteText(dir / "empty.bin", "");
    test::WriteText(dir / "locked.bin", "data");
    ::chmod((dir / "locked.bin").c_str(), 0);
    // Permission bits do not stop root from reading, so under root the locked file is no failing
    // case and is left out below.
    const bool rootReadsAnyway = ::access((dir / "locked.bin").c_str(), R_OK) == 0;
    // Opening a pipe for reading waits for a writer by default, and there is none here.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0); // must not hang the window
    editor.SetText("keep", kBreakCRLF);
    for (const char* name : {"empty.bin", "locked.bin", "pipe"}) {
        if (rootReadsAnyway && std::string(name) == "locked.bin")
            continue;
        boxes.texts.clear();
        form.edAnyFile->setText(QString::fromStdString(dir / name));
        form.btEmbed->click();
        ASSERT_EQ(boxes.texts.size(), 1u) << name;
        // These paths exist and are no folders, so they pass the filename check and fail at the
        // reading step, with its own message.
        EXPECT_EQ(boxes.texts[0], QStringLiteral("Data embedding error, please check the inputs."));
        EXPECT_EQ(Text(), "keep");
        EXPECT_TRUE(form.isEnabled());
    }
}

TEST_F(EmbedForm, EmbeddingReplacesTheSelectionAsOneStepToUndo) {
    // In two-byte units the first byte is the low one: 1A 8B becomes 0x8B1A and 7F FF becomes
    // 0xFF7F. The odd last byte 01 is filled up with zero to 0x0001.
    test::WriteBytes(dir / "five.bin", test::Bytes{0x1A, 0x8B, 0x7F, 0xFF, 0x01});
    editor.SetText("<sel>", kBreakCRLF);
    editor.SetSelection(0, 5);
    QTest::keyClick(&editor, Qt::Key_Z); // an undoable edit before
    // Typing z replaced the whole of '<sel>'. Now z is selected, so the listing takes its place,
    // and one Undo must bring back z and not '<sel>'.
    editor.SetSelection(0, 1);
    form.styleItems->button(1)->click();
    form.unitItems->button(1)->click();
    form.edAnyFile->setText(QString::fromStdString(dir / "five.bin"));
    form.btEmbed->click();
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(Text(), "    0x8B1A, 0xFF7F, 0x0001");
    EXPECT_TRUE(editor.Modified());
    editor.Undo();
    EXPECT_EQ(Text(), "z") << "the listing is one step";
    editor.Redo();
    EXPECT_EQ(Text(), "    0x8B1A, 0xFF7F, 0x0001");
    // The caret ends behind the listing, which is where the second embedding goes in.
    EXPECT_EQ(editor.CaretPosition(), Text().size());
    EXPECT_TRUE(form.isVisible()) << "the tool stays open";

    form.rbString->click();
    form.edAnyFile->setText(QStringLiteral("A\u00e9")); // the string's bytes in UTF-8
    form.styleItems->button(0)->click();
    form.unitItems->button(0)->click();
    // A tab size of 0 drops the four leading spaces, so the new listing follows 0x0001 with
    // nothing between them.
    form.edTAB->setText(QStringLiteral("0"));
    form.btEmbed->click();
    EXPECT_EQ(Text(), "    0x8B1A, 0xFF7F, 0x000141 C3 A9") << "a second copy right behind the first";
}

} // namespace
} // namespace qv
