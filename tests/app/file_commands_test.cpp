#include <gtest/gtest.h>

#include <memory>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QTest>

#include "app/application.h"
#include "crypto/etxt.h"
#include "support/scripted_window_prompts.h"
#include "support/qt_helpers.h"
#include "test_util.h"
#include "textfile/messages.h"
#include "textfile/text_stream.h"

namespace qv {
namespace {

using test::DataPath;
using test::ScriptedWindowPrompts;
using test::TempDir;

class FileCommands : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }
    void Start(const QStringList& arguments) {
        main.reset();
        Forms forms = Application::CreateForms(QString::fromStdString(dir / "q.ini"));
        main.reset(forms.main);
        auto p = std::make_unique<ScriptedWindowPrompts>();
        prompts = p.get();
        main->SetPrompts(std::move(p));
        main->SetCommandLine(arguments);
        ASSERT_TRUE(test::ShowActive(main.get()));
    }
    QString Q(const std::string& s) { return QString::fromStdString(s); }
    QString Panel(int i) { return main->StatusPanel[i]->text(); }
    std::string Copy(const std::string& fixture) {
        std::string to = dir / fixture;
        test::WriteBytes(to, test::ReadBytes(DataPath(fixture)));
        return to;
    }
    void Type(const char* text) {
        main->Editor->setFocus();
        QTest::keyClicks(main->Editor, text);
    }

    TempDir dir;
    std::unique_ptr<TfrmMain> main;
    ScriptedWindowPrompts* prompts = nullptr;
};

const std::string kPass = test::ReadText(DataPath("kat_passphrase.txt"));
const std::string kPlain = test::ReadText(DataPath("kat_plain.txt"));

TEST_F(FileCommands, OpenAndSavePlainFormsKeepTheirEncoding) {
    struct {
        const char* name;
        std::string file, editor, panel2, saved;
    } cases[] = {
        {"lf", "one\ntwo", "one\r\ntwo", "LF, ASCII", "one\r\ntwo"},
        {"crlf", "one\r\ntwo\r\n", "one\r\ntwo\r\n", "CR/LF, ASCII", "one\r\ntwo\r\n"},
        {"utf8", "\xEF\xBB\xBF" "caf\xC3\xA9\r\nx", "caf\xE9\r\nx", "CR/LF, UTF8", "\xEF\xBB\xBF" "caf\xC3\xA9\r\nx"},
    };
    for (const auto& c : cases) {
        std::string path = dir / c.name;
        test::WriteText(path, c.file);
        prompts->openNames = {Q(path)};
        main->Open2Click();
        EXPECT_EQ(main->Editor->Text(), c.editor) << c.name;
        EXPECT_EQ(Panel(0), QStringLiteral("Done"));
        EXPECT_EQ(Panel(2), Q(c.panel2)) << c.name;
        EXPECT_EQ(main->windowTitle(), Q(std::string(c.name) + " - Quillvane"));
        main->Save2Click();
        EXPECT_EQ(Panel(0), QStringLiteral("Saved"));
        EXPECT_EQ(test::ReadText(path), c.saved) << c.name;
        EXPECT_FALSE(main->Editor->Modified());
    }
}

TEST_F(FileCommands, EtxtOpensThroughItsPromptsAndSavesWithTheSameKeyMaterial) {
    for (const test::KatFile& c : test::kKatFiles) {
        std::string path = Copy(c.file);
        prompts->openNames = {Q(path)};
        if (c.key)
            prompts->base.keyFiles = {DataPath("kat_key_file.bin")};
        if (c.pass)
            prompts->base.passphrases = {kPass};
        main->Open2Click();
        ASSERT_EQ(main->Editor->Text(), kPlain) << c.file;
        EXPECT_EQ(Panel(2), QStringLiteral("Crypted, ETXT"));
        main->Editor->SetSelStart(0);
        Type("Edited ");
        main->Save2Click();
        EXPECT_EQ(Panel(0), QStringLiteral("Saved"));
        EtxtHeader h = ReadEtxtHeader(path);
        ASSERT_TRUE(h.ok);
        EXPECT_EQ(h.passphrase, c.pass);
        EXPECT_EQ(h.keyFile, c.key);
        TextStream back;
        ASSERT_TRUE(DecryptEtxtFile(path, c.pass ? kPass : "", c.key ? DataPath("kat_key_file.bin") : "", back,
                                    h.payloadOffset))
            << c.file;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Data()), back.Size()),
                  "Edited " + kPlain + std::string(1, '\0'));
        EXPECT_TRUE(prompts->base.Exhausted());
    }
}

TEST_F(FileCommands, SaveAsBetweenPlainAndEtxt) {
    Type("secret");
    prompts->saveNames = {{Q(dir / "doc"), 1}};
    prompts->encrypts = {{1, "password1", ""}};
    main->SaveAs1Click();
    EXPECT_EQ(test::ReadText(dir / "doc.etxt").substr(0, 7), std::string("ETXT\0P\0", 7));
    EXPECT_EQ(Panel(0), QStringLiteral("Saved"));
    EXPECT_EQ(Panel(2), QStringLiteral("Crypted, ETXT"));
    EXPECT_EQ(main->windowTitle(), QStringLiteral("doc.etxt - Quillvane"));
    EXPECT_EQ(prompts->proposedSaveNames.back(), QStringLiteral("Untitled"));

    prompts->saveNames = {{Q(dir / "plain"), 2}};
    main->SaveAs1Click();
    EXPECT_EQ(test::ReadText(dir / "plain.txt"), "secret");
    EXPECT_EQ(Panel(2), QStringLiteral("CR/LF, ASCII"));
    Type("!");
    main->Save2Click(); // plain from now on
    EXPECT_EQ(test::ReadText(dir / "plain.txt"), "secret!");
    EXPECT_EQ(prompts->base.log, (std::vector<std::string>{"save-dialog", "encrypt-dialog", "save-dialog"}));
}

TEST_F(FileCommands, SaveAsExtensionRule) {
    struct {
        const char* typed;
        int filter;
        const char* written;
    } cases[] = {{"notes", 1, "notes.etxt"},         {"a.etxt", 1, "a.etxt"},   {"NOTES.ETXT", 1, "NOTES.ETXT.etxt"},
                 {"b.txt", 1, "b.txt.etxt"},          {"c", 2, "c.txt"},         {"d.etxt", 2, "d.etxt.txt"},
                 {"e", 3, "e"}};
    Type("x");
    for (const auto& c : cases) {
        prompts->saveNames = {{Q(dir / c.typed), c.filter}};
        if (c.filter == 1)
            prompts->encrypts = {{1, "", ""}};
        main->SaveAs1Click();
        EXPECT_TRUE(QFile::exists(Q(dir / c.written))) << c.typed << " with filter " << c.filter;
        EXPECT_EQ(main->CurrentFileName, Q(dir / c.written));
    }
}

TEST_F(FileCommands, SaveAsRefusedOverwriteOrEncryptDialogWritesNothing) {
    test::WriteText(dir / "taken.txt", "old");
    Type("new");
    prompts->saveNames = {{Q(dir / "taken.txt"), 2}};
    prompts->base.answers = {Answer::No};
    main->SaveAs1Click();
    EXPECT_EQ(Panel(0), QStringLiteral("Canceled"));
    EXPECT_EQ(test::ReadText(dir / "taken.txt"), "old");
    EXPECT_EQ(prompts->base.questions.back().text, "Overwrite the existing file?");
    EXPECT_EQ(prompts->base.questions.back().kind, QuestionKind::Confirmation);
    EXPECT_EQ(main->CurrentFileName, QStringLiteral("Untitled"));

    prompts->saveNames = {{Q(dir / "secret"), 1}};
    prompts->encrypts = {{0, "", ""}};
    main->SaveAs1Click();
    EXPECT_EQ(Panel(0), QStringLiteral("Canceled"));
    EXPECT_FALSE(QFile::exists(Q(dir / "secret.etxt")));
    EXPECT_TRUE(main->Editor->Modified());

    prompts->saveNames = {{QString(), 1}};
    main->SaveAs1Click();
    EXPECT_EQ(Panel(0), QStringLiteral("Canceled"));
}

TEST_F(FileCommands, RetryLoopThroughTheMainWindow) {
    std::string path = Copy("kat_passphrase.etxt");
    prompts->openNames = {Q(path)};
    prompts->base.passphrases = {"wrong", kPass};
    prompts->base.answers = {Answer::Yes};
    main->Open2Click();
    EXPECT_EQ(main->Editor->Text(), kPlain);
    EXPECT_EQ(prompts->base.questions.at(0).text, msg::kAskRetryEtxt);
}

TEST_F(FileCommands, SaveChangesQuestionWhenClosing) {
    std::string path = dir / "named.txt";
    test::WriteText(path, "text");
    prompts->openNames = {Q(path)};
    main->Open2Click();
    Type("more ");

    prompts->base.answers = {Answer::Cancel};
    EXPECT_FALSE(main->close());
    EXPECT_EQ(prompts->base.questions.back().text,
              "The text in the \"named.txt\" file has changed.\nDo you want to save the changes?");
    EXPECT_EQ(prompts->base.questions.back().kind, QuestionKind::Warning);
    EXPECT_EQ(prompts->base.questions.back().buttons, Buttons::YesNoCancel);

    prompts->base.answers = {Answer::Yes};
    EXPECT_TRUE(main->close());
    EXPECT_EQ(test::ReadText(path), "more text");

    Start({});
    Type("unsaved");
    prompts->base.answers = {Answer::No};
    EXPECT_TRUE(main->close());
    EXPECT_EQ(prompts->base.questions.back().text,
              "The text in the \"Untitled\" file has changed.\nDo you want to save the changes?");

    // Yes for an unnamed document runs Save As; cancelling that keeps the window and the text.
    Start({});
    Type("keep me");
    prompts->base.answers = {Answer::Yes};
    prompts->saveNames = {{QString(), 2}};
    EXPECT_FALSE(main->close());
    EXPECT_EQ(main->Editor->Text(), "keep me");
    EXPECT_TRUE(main->Editor->Modified());
}

// Unsaved edits are never thrown away without asking, by New or Open either.
TEST_F(FileCommands, NewAndOpenAskAboutUnsavedChangesFirst) {
    Type("draft");
    prompts->base.answers = {Answer::Cancel};
    main->New1Click();
    EXPECT_EQ(main->Editor->Text(), "draft");
    prompts->base.answers = {Answer::Cancel};
    main->Open2Click();
    EXPECT_EQ(main->Editor->Text(), "draft");
    EXPECT_TRUE(prompts->openNames.empty()) << "no open dialog after Cancel";
    prompts->base.answers = {Answer::No};
    main->New1Click();
    EXPECT_EQ(main->Editor->Text(), "");
    EXPECT_FALSE(main->Editor->Modified());
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Untitled - Quillvane"));
}

// A failed or cancelled Open leaves the document on screen whole, key material included, so
// the next Save writes it as before.
TEST_F(FileCommands, FailedOpenLeavesTheDocumentAsItWas) {
    std::string a = Copy("kat_passphrase.etxt");
    prompts->openNames = {Q(a)};
    prompts->base.passphrases = {kPass};
    main->Open2Click();
    ASSERT_EQ(main->Editor->Text(), kPlain);

    std::string b = Copy("kat_both.etxt");
    prompts->openNames = {Q(b)};
    prompts->base.keyFiles = {DataPath("kat_key_file.bin")};
    prompts->base.passphrases = {""}; // the passphrase prompt is cancelled
    main->Open2Click();
    EXPECT_EQ(Panel(0), QString::fromLatin1(msg::kCanceled));
    EXPECT_EQ(main->Editor->Text(), kPlain);
    EXPECT_EQ(main->CurrentFileName, Q(a));
    EXPECT_EQ(Panel(2), QStringLiteral("Crypted, ETXT"));

    prompts->openNames = {Q(dir / "missing.txt")};
    main->Open2Click();
    EXPECT_EQ(Panel(0), QString::fromLatin1(msg::kCannotOpen));
    EXPECT_EQ(main->Editor->Text(), kPlain);

    main->Save2Click();
    EtxtHeader h = ReadEtxtHeader(a);
    ASSERT_TRUE(h.ok && h.passphrase && !h.keyFile);
    TextStream back;
    EXPECT_TRUE(DecryptEtxtFile(a, kPass, "", back, h.payloadOffset)) << "saved with its own passphrase";
}

TEST_F(FileCommands, CommandLineOpensTheFirstExistingFile) {
    test::WriteText(dir / "present.txt", "present");
    test::WriteText(dir / "other.txt", "other");
    Start({Q(dir / "missing.txt"), Q(dir / "present.txt"), Q(dir / "other.txt")});
    EXPECT_EQ(main->Editor->Text(), "present");
    EXPECT_EQ(main->windowTitle(), QStringLiteral("present.txt - Quillvane"));
    EXPECT_EQ(Panel(0), QStringLiteral("Ready"));
    EXPECT_TRUE(main->HasFileName);
    EXPECT_FALSE(main->QuitRequested());
}

// With no window manager, or while another window keeps the focus, a new window is never
// activated: the command-line file still opens as soon as the window is shown.
TEST_F(FileCommands, CommandLineFileOpensWhenShownWithoutActivation) {
    std::string path = dir / "notes.txt";
    test::WriteText(path, "shown, not active");
    // A desktop that never activates the window: its activation never arrives.
    struct NoActivation : QObject {
        bool eventFilter(QObject*, QEvent* e) override { return e->type() == QEvent::WindowActivate; }
    } noActivation;
    main.reset();
    main.reset(Application::CreateForms(QString::fromStdString(dir / "q.ini")).main);
    main->SetPrompts(std::make_unique<ScriptedWindowPrompts>());
    main->SetCommandLine({Q(path)});
    main->installEventFilter(&noActivation);
    main->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->Editor->TextLength() > 0; }, 2000));
    EXPECT_EQ(main->Editor->Text(), "shown, not active");
    EXPECT_EQ(main->windowTitle(), QStringLiteral("notes.txt - Quillvane"));
    EXPECT_EQ(Panel(0), QStringLiteral("Ready"));
}

// A file dropped from a file manager opens as File > Open does: the save-changes question
// first, a failed load keeps the document, and of several files the first.
TEST_F(FileCommands, DroppedFileOpensLikeOpen) {
    auto drop = [this](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = main->Editor->geometry().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(main.get(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(main.get(), &dropped);
        QApplication::processEvents();
        return true;
    };
    std::string first = dir / "first.txt", second = dir / "second.txt";
    test::WriteText(first, "first");
    test::WriteText(second, "second");
    EXPECT_FALSE(drop({QUrl(QStringLiteral("https://example.org/x.txt"))})) << "only local files are taken";

    Type("unsaved");
    prompts->base.answers = {Answer::Cancel};
    ASSERT_TRUE(drop({QUrl::fromLocalFile(Q(first)), QUrl::fromLocalFile(Q(second))}));
    EXPECT_EQ(main->Editor->Text(), "unsaved") << "Cancel keeps the document";
    ASSERT_EQ(prompts->base.questions.size(), 1u);
    EXPECT_EQ(prompts->base.questions[0].text, "The text in the \"Untitled\" file has changed.\nDo you want to save the changes?");

    prompts->base.answers = {Answer::No};
    ASSERT_TRUE(drop({QUrl::fromLocalFile(Q(first)), QUrl::fromLocalFile(Q(second))}));
    EXPECT_EQ(main->Editor->Text(), "first");
    EXPECT_EQ(main->windowTitle(), QStringLiteral("first.txt - Quillvane"));
    EXPECT_EQ(Panel(0), QStringLiteral("Done"));

    ASSERT_TRUE(drop({QUrl::fromLocalFile(Q(dir / "gone.txt"))}));
    EXPECT_EQ(main->Editor->Text(), "first") << "a failed load keeps the document";
    EXPECT_EQ(main->CurrentFileName, Q(first));
    EXPECT_EQ(Panel(0), QStringLiteral("Cannot open the file"));
}

TEST_F(FileCommands, FailedCommandLineLoadQuits) {
    std::string path = Copy("kat_passphrase.etxt");
    prompts = nullptr;
    main.reset();
    Forms forms = Application::CreateForms(QString::fromStdString(dir / "q.ini"));
    main.reset(forms.main);
    auto p = std::make_unique<ScriptedWindowPrompts>();
    p->base.passphrases = {""};
    main->SetPrompts(std::move(p));
    main->SetCommandLine({Q(path)});
    bool quit = false;
    main->Quit = [&] { quit = true; };
    ASSERT_TRUE(test::ShowActive(main.get()));
    EXPECT_TRUE(quit);
    EXPECT_TRUE(main->QuitRequested());
    EXPECT_EQ(Panel(0), QStringLiteral("Canceled"));
    EXPECT_TRUE(main->close()) << "no save-changes question on the way out";
}

TEST_F(FileCommands, BinaryDocumentCannotBeSaved) {
    std::string path = dir / "bin";
    test::WriteText(path, std::string(2000, '\x01'));
    prompts->openNames = {Q(path)};
    prompts->base.answers = {Answer::Yes};
    main->Open2Click();
    EXPECT_EQ(Panel(2), QStringLiteral("Binary, ASCII"));
    main->File2Click();
    EXPECT_FALSE(main->Save2->isEnabled());
    EXPECT_FALSE(main->SaveAs1->isEnabled());
    main->Editor->setFocus();
    QTest::keyClick(main->Editor, Qt::Key_S, Qt::ControlModifier); // swallowed
    EXPECT_TRUE(prompts->saveNames.empty());
    EXPECT_EQ(prompts->base.log.back(), "events") << "no dialog after the binary question";
    main->New1Click();
    main->File2Click();
    EXPECT_FALSE(main->Save2->isEnabled()) << "still binary until a text file is loaded";
}

TEST_F(FileCommands, ShortcutsRunTheCommands) {
    std::string path = dir / "k.txt";
    test::WriteText(path, "via keys");
    prompts->openNames = {Q(path)};
    main->Editor->setFocus();
    QTest::keyClick(main->Editor, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(main->Editor->Text(), "via keys");
    QTest::keyClicks(main->Editor, "!");
    QTest::keyClick(main->Editor, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(test::ReadText(path), "!via keys");
}

} // namespace
} // namespace qv
