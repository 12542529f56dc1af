#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "app/application.h"
#include "buffers/text_stream.h"
#include "crypto/age.h"
#include "crypto/etxt.h"
#include "support/memory_scan.h"
#include "support/qt_helpers.h"
#include "support/scripted_window_prompts.h"
#include "test_util.h"
#include "textfile/legacy_codepage.h"
#include "textfile/messages.h"

namespace qv {
namespace {

using test::DataPath;
using test::ScriptedWindowPrompts;
using test::TempDir;

class FileCommands : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }
    void Start(const QStringList& arguments, std::vector<Answer> answers = {}) {
        main.reset();
        Forms forms = Application::CreateForms(QString::fromStdString(dir / "q.ini"));
        main.reset(forms.main);
        auto p = std::make_unique<ScriptedWindowPrompts>();
        p->base.answers.assign(answers.begin(), answers.end());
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
    // Keys that carry any character, as a keyboard layout of that language sends them.
    void TypeText(const QString& text) {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(main->Editor, &press);
        }
    }

    TempDir dir;
    std::unique_ptr<TfrmMain> main;
    ScriptedWindowPrompts* prompts = nullptr;
};

using std::string_literals::operator""s;

const std::string kPass = test::ReadText(DataPath("kat_passphrase.txt"));
// The known-answer payload is 8-bit Western text; the editor holds it as UTF-8.
const std::string kPlainBytes = test::ReadText(DataPath("kat_plain.txt"));
const std::string kPlain = [] {
    std::string utf8;
    LegacyCodePage::Western().Decode(kPlainBytes, utf8);
    return utf8;
}();

// Every kind of file, opened and saved: the bytes on disk after a Save without any edit, and
// after "é" was typed at the start. Every file keeps its encoding (UTF-8 with or without its
// mark, UTF-16 in its byte order, 8-bit text in the legacy code page, here Western), ASCII
// gains UTF-8, NUL bytes stay, and each line break stays as it was, mixed ones too.
TEST_F(FileCommands, OpenAndSaveEveryKindOfFile) {
    struct {
        const char* name;
        std::string file, panel2, unedited, edited;
    } cases[] = {
        {"utf8",
         "\xEF\xBB\xBF"
         "caf\xC3\xA9\r\nx",
         "CR/LF, UTF8",
         "\xEF\xBB\xBF"
         "caf\xC3\xA9\r\nx",
         "\xEF\xBB\xBF\xC3\xA9"
         "caf\xC3\xA9\r\nx"},
        {"utf8n-lf", "caf\xC3\xA9\nx\n", "LF, UTF8N", "caf\xC3\xA9\nx\n",
         "\xC3\xA9"
         "caf\xC3\xA9\nx\n"},
        {"utf8n-crlf", "na\xC3\xAFve\r\n", "CR/LF, UTF8N", "na\xC3\xAFve\r\n", "\xC3\xA9na\xC3\xAFve\r\n"},
        // 8-bit "cafÃ©" is valid UTF-8: read as UTF-8, and written back byte for byte.
        {"looks-like-utf8", "caf\xC3\xA9", "CR, UTF8N", "caf\xC3\xA9",
         "\xC3\xA9"
         "caf\xC3\xA9"},
        {"utf8n-every-script", "\xD0\x96 \xE4\xB8\xAD \xD8\xB9 \xF0\x9F\x98\x80\n", "LF, UTF8N",
         "\xD0\x96 \xE4\xB8\xAD \xD8\xB9 \xF0\x9F\x98\x80\n",
         "\xC3\xA9\xD0\x96 \xE4\xB8\xAD \xD8\xB9 \xF0\x9F\x98\x80\n"},
        {"utf16le",
         "\xFF\xFE"
         "c\0a\0f\0\xE9\0\r\0\n\0"s,
         "CR/LF, UTF16LE",
         "\xFF\xFE"
         "c\0a\0f\0\xE9\0\r\0\n\0"s,
         "\xFF\xFE\xE9\0"
         "c\0a\0f\0\xE9\0\r\0\n\0"s},
        {"utf16be", "\xFE\xFF\0c\xD8\x3D\xDE\x00"s, "CR, UTF16BE", "\xFE\xFF\0c\xD8\x3D\xDE\x00"s,
         "\xFE\xFF\0\xE9\0c\xD8\x3D\xDE\x00"s},
        {"8-bit", "caf\xE9 na\xEFve\r\n", "CR/LF, CP1252", "caf\xE9 na\xEFve\r\n",
         "\xE9"
         "caf\xE9 na\xEFve\r\n"},
        {"nul", "a\0b\n"s, "LF, ASCII", "a\0b\n"s,
         "\xC3\xA9"
         "a\0b\n"s},
        {"ascii-lf", "one\ntwo\n", "LF, ASCII", "one\ntwo\n", "\xC3\xA9one\ntwo\n"},
        {"ascii-cr", "one\rtwo", "CR, ASCII", "one\rtwo", "\xC3\xA9one\rtwo"},
        {"ascii-crlf", "one\r\ntwo", "CR/LF, ASCII", "one\r\ntwo", "\xC3\xA9one\r\ntwo"},
        {"mixed", "one\r\ntwo\nthree\r", "CR/LF, ASCII", "one\r\ntwo\nthree\r",
         "\xC3\xA9one\r\ntwo\nthree\r"},
        {"no-break", "single", "CR, ASCII", "single", "\xC3\xA9single"},
    };
    for (const auto& c : cases) {
        std::string path = dir / c.name;
        test::WriteText(path, c.file);
        prompts->openNames = {Q(path)};
        main->Open2Click();
        EXPECT_EQ(Panel(0), QStringLiteral("Done")) << c.name;
        EXPECT_EQ(Panel(2), Q(c.panel2)) << c.name;
        EXPECT_EQ(main->windowTitle(), Q(std::string(c.name) + " - Quillvane"));
        for (bool edit : {false, true}) {
            if (edit) {
                main->Editor->SetSelStart(0);
                main->Editor->setFocus();
                TypeText(QStringLiteral("\u00E9"));
            }
            main->Save2Click();
            EXPECT_EQ(Panel(0), QStringLiteral("Saved")) << c.name;
            EXPECT_EQ(test::ReadText(path), edit ? c.edited : c.unedited)
                << c.name << (edit ? ", edited" : "");
            EXPECT_FALSE(main->Editor->Modified());
        }
        EXPECT_TRUE(prompts->base.questions.empty()) << c.name;
    }
}

// A UTF-8 file with a stray byte opens as UTF-8 with the byte kept: Japanese typed beside it
// asks nothing and goes in as UTF-8. A byte the 8-bit file's code page leaves undefined stays
// beside a letter typed in that code page.
TEST_F(FileCommands, TextTypedBesideAKeptByteGoesInTheFilesEncoding) {
    const struct {
        const char* name;
        std::string file;
        size_t caret; // just behind the kept byte
        QString typed;
        std::string saved;
        const char* panel2;
    } cases[] = {
        {"utf8",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xFF Welt\n",
         12, QStringLiteral("日本"),
         "Gr\xC3\xBC\xC3\x9F"
         "e \xFF\xE6\x97\xA5\xE6\x9C\xAC Welt\n",
         "LF, UTF8N"},
        {"cp1252", "caf\xE9 \x81 ok\n", 10, QStringLiteral("é"), "caf\xE9 \x81\xE9 ok\n", "LF, CP1252"},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        test::WriteText(path, c.file);
        prompts->openNames = {Q(path)};
        main->Open2Click();
        EXPECT_EQ(Panel(2), QString::fromLatin1(c.panel2)) << c.name;
        main->Editor->SetSelStart(static_cast<long long>(c.caret));
        main->Editor->setFocus();
        TypeText(c.typed);
        main->Save2Click();
        EXPECT_EQ(Panel(0), QStringLiteral("Saved")) << c.name;
        EXPECT_EQ(test::ReadText(path), c.saved) << c.name;
        EXPECT_TRUE(prompts->base.questions.empty()) << c.name;
    }
}

// Under each language's locale its UTF-8 text opens without a question, takes a typed letter
// of that language and saves back exactly; so does 8-bit text in the language's legacy code
// page, shown by the code page's name.
TEST_F(FileCommands, UsersLanguageRoundTripsThroughItsCodePage) {
    struct {
        const char* locale;
        const char* text; // UTF-8
        const char* typed;
    } cases[] = {
        {"ru_RU.UTF-8", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80\n",
         "\xD0\xB4"},
        {"pl_PL.UTF-8", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84\n",
         "\xC5\x81"},
        {"el_GR.UTF-8", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1\n", "\xCF\x89"},
        {"tr_TR.UTF-8", "I\xC4\xB1\xC4\xB0i \xC4\x9F\xC3\xBC\xC5\x9F\xC3\xB6\xC3\xA7\n", "\xC5\x9E"},
        {"lt_LT.UTF-8", "\xC4\x8Cia \xC5\xA1\xC4\x85\xC5\xBE\xC5\xB3\xC4\x97\n", "\xC4\xAF"},
    };
    struct Restore {
        // for the tests after this one, however it ends
        ~Restore() { LegacyCodePage::SetInForce(LegacyCodePage::Western()); }
    } restore;
    for (const auto& c : cases) {
        const LegacyCodePage& page = LegacyCodePage::Choose(nullptr, nullptr, nullptr, c.locale);
        LegacyCodePage::SetInForce(page);
        Start({}); // the editor as it starts under that locale
        std::string path = dir / (std::string(c.locale) + ".txt");
        test::WriteText(path, c.text);
        prompts->openNames = {Q(path)};
        main->Open2Click();
        EXPECT_EQ(Panel(2), QStringLiteral("LF, UTF8N")) << c.locale;
        EXPECT_EQ(EditControl::FromText(main->Editor->Text()),
                  QString::fromUtf8(c.text).replace(QStringLiteral("\n"), QStringLiteral("\r\n")))
            << c.locale;
        main->Save2Click();
        EXPECT_EQ(test::ReadText(path), c.text) << c.locale << ", unedited";
        main->Editor->SetSelStart(0);
        main->Editor->setFocus();
        TypeText(QString::fromUtf8(c.typed));
        main->Save2Click();
        EXPECT_EQ(test::ReadText(path), std::string(c.typed) + c.text) << c.locale << ", edited";
        EXPECT_TRUE(prompts->base.questions.empty()) << c.locale;

        // The same text as 8-bit bytes of that code page.
        std::string legacy;
        page.Encode(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text), legacy);
        std::string typed;
        page.Encode(reinterpret_cast<const uint8_t*>(c.typed), std::strlen(c.typed), typed);
        test::WriteText(path, legacy);
        prompts->openNames = {Q(path)};
        main->Open2Click();
        EXPECT_EQ(Panel(2), QStringLiteral("LF, ") + QString::fromStdString(page.Name())) << c.locale;
        EXPECT_EQ(
            main->Editor->Text(),
            QString::fromUtf8(c.text).replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toStdString());
        main->Editor->SetSelStart(0);
        TypeText(QString::fromUtf8(c.typed));
        main->Save2Click();
        EXPECT_EQ(test::ReadText(path), typed + legacy) << c.locale << ", 8-bit, edited";
        EXPECT_TRUE(prompts->base.questions.empty()) << c.locale;
    }
}

// Every character is held: a file of any script opens without a question, and typed or pasted
// characters of any script are kept as they are.
TEST_F(FileCommands, EveryCharacterIsKept) {
    const std::string text =
        "\xD0\x9F\xD1\x80\xD0\xB8 \xE4\xB8\xAD\xE6\x96\x87 \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A "
        "\xF0\x9F\x98\x80\n"; // Russian, Chinese, Arabic, emoji
    std::string path = dir / "every.txt";
    test::WriteText(path, text);
    prompts->openNames = {Q(path)};
    main->Open2Click();
    EXPECT_TRUE(prompts->base.questions.empty());
    EXPECT_EQ(Panel(2), QStringLiteral("LF, UTF8N"));
    main->Editor->SetSelStart(static_cast<long long>(main->Editor->TextLength()));
    main->Editor->setFocus();
    TypeText(QString::fromUtf8("\xE2\x86\x92 \xE2\x9C\x93 \xD0\x96"));
    QApplication::clipboard()->setText(QString::fromUtf8("\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80 x"));
    main->Editor->Paste();
    main->Save2Click();
    EXPECT_EQ(test::ReadText(path),
              text + "\xE2\x86\x92 \xE2\x9C\x93 \xD0\x96\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80 x");
    EXPECT_TRUE(prompts->base.questions.empty());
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
        ASSERT_TRUE(DecryptEtxtFile(path, c.pass ? kPass : "", c.key ? DataPath("kat_key_file.bin") : "",
                                    back, h.payloadOffset))
            << c.file;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Data()), back.Size()),
                  "Edited " + kPlainBytes + std::string(1, '\0'))
            << "sealed again in its code page";
        EXPECT_TRUE(prompts->base.Exhausted());
    }
}

// A Save As that fails changes nothing: the next Save seals the original file with its own
// passphrase. Save As proposes the document's own folder and name, also for a relative name.
TEST_F(FileCommands, FailedEncryptedSaveAsChangesNothing) {
    const std::string path = Copy("kat_passphrase.etxt");
    prompts->openNames = {Q(path)};
    prompts->base.passphrases = {kPass};
    main->Open2Click();
    ASSERT_EQ(main->Editor->Text(), kPlain);
    Type("x");
    prompts->saveNames = {{Q(dir / "no-folder/copy"), 1}};
    prompts->encrypts = {{1, "another passphrase", ""}};
    main->SaveAs1Click();
    EXPECT_EQ(Panel(0), QStringLiteral("Cannot write the file: the folder does not exist"));
    EXPECT_EQ(main->windowTitle(), QStringLiteral("*kat_passphrase.etxt - Quillvane"));
    EXPECT_EQ(Panel(2), QStringLiteral("Crypted, ETXT"));
    main->Save2Click();
    EXPECT_EQ(Panel(0), QStringLiteral("Saved"));
    TextStream back;
    EXPECT_TRUE(DecryptEtxtFile(path, kPass, "", back, ReadEtxtHeader(path).payloadOffset))
        << "still sealed with the passphrase it was opened with";

    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Start({QStringLiteral("relative.txt")});
    prompts->saveNames = {{QString(), 2}};
    main->SaveAs1Click();
    EXPECT_EQ(prompts->proposedSaveNames.back(), Q(dir / "relative.txt"));
    std::filesystem::current_path(before);
}

// An age document: Save As's fourth filter seals for a passphrase or for public keys, Open
// knows the file by its content and asks for what opens it, and Save seals it again the same way.
TEST_F(FileCommands, AgeDocumentsForAPassphraseOrPublicKeys) {
    age::SecretKey secret;
    age::PublicKey pub;
    EXPECT_TRUE(age::GenerateIdentity(secret, pub));
    test::WriteText(dir / "id.txt", "# mine\n" + age::EncodeIdentity(secret) + "\n");
    struct Case {
        const char* name;
        bool byPassphrase;
        std::string recipients;
    } cases[] = {{"passphrase", true, ""},
                 {"keys", false, "# a comment\n  " + age::EncodeRecipient(pub) + "\n"}};
    for (const Case& c : cases) {
        main->New1Click();
        TypeText(QStringLiteral("Привет"));
        QTest::keyClick(main->Editor, Qt::Key_Return);
        Type("mir");
        const std::string path = dir / (std::string(c.name) + ".age");
        prompts->saveNames = {{Q(dir / c.name), 4}};
        prompts->ageSeals = {{c.byPassphrase, "long passphrase", c.recipients}};
        main->SaveAs1Click();
        ASSERT_EQ(Panel(0), QStringLiteral("Saved")) << c.name;
        EXPECT_EQ(Panel(2), QStringLiteral("Crypted, age"));
        EXPECT_EQ(test::ReadText(path).rfind(c.byPassphrase ? "age-encryption.org/v1\n-> scrypt "
                                                            : "age-encryption.org/v1\n-> X25519 ",
                                             0),
                  0u);

        auto open = [&] {
            main->Editor->SetModified(false);
            prompts->openNames = {Q(path)};
            if (c.byPassphrase)
                prompts->base.passphrases = {"long passphrase"};
            else
                prompts->base.keyFiles = {dir / "id.txt"};
            main->Open2Click();
        };
        open();
        EXPECT_EQ(main->Editor->Text(), "Привет\r\nmir") << c.name;
        EXPECT_EQ(Panel(2), QStringLiteral("Crypted, age"));
        Type("!");
        main->Save2Click();
        EXPECT_EQ(Panel(0), QStringLiteral("Saved")) << c.name;
        open();
        EXPECT_EQ(main->Editor->Text(), "!Привет\r\nmir") << c.name << ": sealed again the same way";
        // The text inside has the LF breaks it was typed with.
        const std::string sealed = test::ReadText(path);
        std::vector<age::SecretKey> mine;
        mine.push_back(std::move(secret));
        age::Keys keys;
        keys.hasPassphrase = c.byPassphrase;
        keys.passphrase = "long passphrase";
        keys.identities = &mine;
        SecureBuffer inside;
        size_t insideSize = 0;
        ASSERT_EQ(age::Open(reinterpret_cast<const uint8_t*>(sealed.data()), sealed.size(), keys, inside,
                            insideSize),
                  age::Status::Ok);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(inside.data()), insideSize), "!Привет\nmir");
        secret = std::move(mine.front());
    }
    // A recipient that is no key: said, and nothing written.
    prompts->saveNames = {{Q(dir / "bad"), 4}};
    prompts->ageSeals = {{false, "", "age1notakey\n"}};
    prompts->base.answers = {Answer::Ok};
    main->SaveAs1Click();
    EXPECT_EQ(Panel(0), QStringLiteral("Canceled"));
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.age"));
}

// An age file whose text is no UTF-8 at all, as anyone holding the public key can make one: it
// opens as a file's bytes do, the keys at either end step over whole units, and it saves back,
// as age and as a plain file, byte for byte.
TEST_F(FileCommands, CraftedAgeTextOpensEditsAndSavesBack) {
    std::string crafted = "caf\xC3\xA9 \xFF\r\n\x80\x80 lone \xE2\x82\r\r\n\xED\xA0\xBD \xF0\x9F\x98\x80 ";
    for (int i = 0; i < 8; ++i)
        crafted += "\xD0\xB4";
    crafted += " end \xF0\x9F";
    const std::string path = Copy("crafted_text.age");
    prompts->openNames = {Q(path)};
    prompts->base.keyFiles = {DataPath("crafted_text_identity.txt")};
    main->Open2Click();
    ASSERT_EQ(Panel(2), QStringLiteral("Crypted, age"));
    main->Editor->setFocus();
    QTest::keyClick(main->Editor, Qt::Key_End, Qt::ControlModifier);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(main->Editor, Qt::Key_Backspace);
    QTest::keyClick(main->Editor, Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(main->Editor, Qt::Key_Right);
    QTest::keyClick(main->Editor, Qt::Key_Delete);
    while (main->Editor->CanUndo())
        main->Editor->Undo();
    main->Save2Click();
    ASSERT_EQ(Panel(0), QStringLiteral("Saved"));
    std::vector<age::SecretKey> ids;
    ASSERT_TRUE(age::ParseIdentities(test::ReadText(DataPath("crafted_text_identity.txt")), ids));
    age::Keys keys;
    keys.identities = &ids;
    const std::string sealed = test::ReadText(path);
    SecureBuffer inside;
    size_t size = 0;
    ASSERT_EQ(age::Open(reinterpret_cast<const uint8_t*>(sealed.data()), sealed.size(), keys, inside, size),
              age::Status::Ok);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inside.data()), size), crafted);
    prompts->saveNames = {{Q(dir / "plain"), 2}};
    main->SaveAs1Click();
    EXPECT_EQ(test::ReadText(dir / "plain.txt"), crafted);
    EXPECT_EQ(Panel(2), QStringLiteral("CR/LF, UTF8N"));
}

// A new ETXT payload has CR LF breaks, as the peers that read ETXT expect; saved as a plain
// file again, the text keeps them.
TEST_F(FileCommands, SaveAsBetweenPlainAndEtxt) {
    Type("secret");
    QTest::keyClick(main->Editor, Qt::Key_Return); // a new document's break: LF
    Type("x");
    prompts->saveNames = {{Q(dir / "doc"), 1}};
    prompts->encrypts = {{1, "password1", ""}};
    main->SaveAs1Click();
    EXPECT_EQ(test::ReadText(dir / "doc.etxt").substr(0, 7), std::string("ETXT\0P\0", 7));
    EXPECT_EQ(Panel(0), QStringLiteral("Saved"));
    EXPECT_EQ(Panel(2), QStringLiteral("Crypted, ETXT"));
    EXPECT_EQ(main->windowTitle(), QStringLiteral("doc.etxt - Quillvane"));
    EXPECT_EQ(prompts->proposedSaveNames.back(), QStringLiteral("Untitled"));
    TextStream payload;
    ASSERT_TRUE(DecryptEtxtFile(dir / "doc.etxt", "password1", "", payload,
                                ReadEtxtHeader(dir / "doc.etxt").payloadOffset));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.Data()), payload.Size()),
              std::string("secret\r\nx\0", 10));

    prompts->saveNames = {{Q(dir / "plain"), 2}};
    main->SaveAs1Click();
    EXPECT_EQ(test::ReadText(dir / "plain.txt"), "secret\r\nx");
    EXPECT_EQ(Panel(2), QStringLiteral("CR/LF, ASCII"));
    Type("!");
    main->Save2Click(); // plain from now on
    EXPECT_EQ(test::ReadText(dir / "plain.txt"), "secret\r\nx!");
    EXPECT_EQ(prompts->base.log, (std::vector<std::string>{"save-dialog", "encrypt-dialog", "save-dialog"}));
}

TEST_F(FileCommands, SaveAsExtensionRule) {
    struct {
        const char* typed;
        int filter;
        const char* written;
    } cases[] = {{"notes", 1, "notes.etxt"},
                 {"a.etxt", 1, "a.etxt"},
                 {"NOTES.ETXT", 1, "NOTES.ETXT.etxt"},
                 {"b.txt", 1, "b.txt.etxt"},
                 {"c", 2, "c.txt"},
                 {"d.etxt", 2, "d.etxt.txt"},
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

// A copy out of a sealed document, or out of a file in memory, tells clipboard managers it is a
// secret, and is taken off the clipboard when the document is replaced; a copy out of a plain
// file, and another program's later copy, stay. One row a kind of document.
TEST_F(FileCommands, CopiesOfASecretAreMarkedAndTakenOffWithTheDocument) {
    const std::string shm = "/dev/shm/qv-copy-test-" + std::to_string(::getpid()) + ".txt";
    test::WriteText(dir / "plain.txt", "plain words");
    test::WriteText(shm, "a pass entry");
    const struct {
        const char* name;
        std::string path;
        bool secret;
    } rows[] = {{"a plain file", dir / "plain.txt", false},
                {"an ETXT document", Copy("kat_passphrase.etxt"), true},
                {"a file in memory", shm, true}};
    QClipboard* cb = QApplication::clipboard();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        prompts->base.passphrases = {kPass};
        main->OpenDocument(Q(r.path));
        prompts->base.passphrases.clear(); // asked only for the ETXT document
        main->Editor->SelectAll();
        main->Editor->Copy();
        const QMimeData* copied = cb->mimeData();
        ASSERT_TRUE(copied && copied->hasText());
        EXPECT_EQ(copied->hasFormat(QLatin1String(EditControl::kSecretHint)), r.secret);
        if (r.secret) {
            EXPECT_EQ(copied->data(QLatin1String(EditControl::kSecretHint)), QByteArrayLiteral("secret"));
        }
        const QString text = copied->text();
        main->New1Click();
        EXPECT_EQ(cb->text(), r.secret ? QString() : text);
        // Another program's copy after ours is never taken.
        prompts->base.passphrases = {kPass};
        main->OpenDocument(Q(r.path));
        main->Editor->SelectAll();
        main->Editor->Copy();
        prompts->base.passphrases.clear();
        cb->setText(QStringLiteral("someone else's"));
        main->New1Click();
        EXPECT_EQ(cb->text(), QStringLiteral("someone else's"));
    }
    std::filesystem::remove(shm);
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

// The first argument names the document: an existing file opens, a new name gives an empty
// document of that name, and a file that cannot be read says why and leaves an empty,
// unnamed document.
TEST_F(FileCommands, CommandLineNamesTheDocument) {
    test::WriteText(dir / "present.txt", "present");
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        std::string path;
        std::string text, title;
        bool named;
        std::string error; // the start of the message shown, if any
    } cases[] = {
        {dir / "present.txt", "present", "present.txt - Quillvane", true, ""},
        {dir / "new.txt", "", "new.txt - Quillvane", true, ""},
        {dir / "folder", "", "Untitled - Quillvane", false,
         "Cannot open the file\n\n" + (dir / "folder") + ": Is a directory"},
        {"/proc/self/status", "", "Untitled - Quillvane", false, "Read file error\n\n/proc/self/status"},
    };
    for (const Case& c : cases) {
        Start({Q(c.path), Q(dir / "present.txt")},
              c.error.empty() ? std::vector<Answer>{} : std::vector{Answer::Ok});
        EXPECT_EQ(main->Editor->Text(), c.text) << c.path;
        EXPECT_EQ(main->windowTitle(), Q(c.title)) << c.path;
        EXPECT_EQ(main->HasFileName, c.named) << c.path;
        EXPECT_FALSE(main->QuitRequested()) << c.path;
        if (c.error.empty()) {
            EXPECT_TRUE(prompts->base.questions.empty()) << c.path;
            EXPECT_EQ(Panel(0), QStringLiteral("Ready"));
        } else {
            ASSERT_EQ(prompts->base.questions.size(), 1u) << c.path;
            EXPECT_EQ(prompts->base.questions[0].kind, QuestionKind::Error);
            EXPECT_EQ(prompts->base.questions[0].text.substr(0, c.error.size()), c.error);
        }
    }
    // The new name's first Save creates the file.
    // Unsaved changes show as a star in the title until the save.
    Start({Q(dir / "new.txt")});
    Type("made");
    EXPECT_EQ(main->windowTitle(), QStringLiteral("*new.txt - Quillvane"));
    main->Save2Click();
    EXPECT_EQ(test::ReadText(dir / "new.txt"), "made");
    EXPECT_EQ(Panel(0), QStringLiteral("Saved"));
    EXPECT_EQ(main->windowTitle(), QStringLiteral("new.txt - Quillvane"));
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
    EXPECT_EQ(prompts->base.questions[0].text,
              "The text in the \"Untitled\" file has changed.\nDo you want to save the changes?");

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

// Save writes the editor's text where it lies, without a copy of it: under a memory limit that
// leaves no room for one, a 96 MiB document is saved whole, in each of the forms a save
// converts to on the way.
TEST_F(FileCommands, SaveNeedsNoCopyOfTheText) {
#if defined(__SANITIZE_ADDRESS__) || (defined(__has_feature) && __has_feature(address_sanitizer))
    GTEST_SKIP() << "AddressSanitizer needs the address space this test takes away";
#endif
    const struct {
        const char* name;
        std::string file;
        char byte;          // what the document is made of
        size_t savedLength; // what the file holds after the save
    } cases[] = {
        {"8-bit, CR LF", "x\r\n", 'x', size_t{96} << 20},
        {"8-bit, LF", "x\n", 'x', size_t{96} << 20},
        {"UTF-16",
         "\xFF\xFE"
         "x\0\r\0\n\0"s,
         'x', (size_t{96} << 21) + 2},
    };
    for (const auto& c : cases) {
        std::string path = dir / "big.txt";
        test::WriteText(path, c.file);
        prompts->openNames = {Q(path)};
        main->Open2Click();
        main->Editor->SetText(std::string(size_t{96} << 20, c.byte), kBreakCRLF); // 96 MiB
        main->Editor->SetModified(true);
        // Only small allocations fit under this limit while the save runs.
        ASSERT_TRUE(test::WithAddressSpaceLeft(48ul << 20, [&] { main->Save2Click(); }));
        EXPECT_EQ(Panel(0), QStringLiteral("Saved")) << c.name;
        EXPECT_FALSE(main->Editor->Modified()) << c.name;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(static_cast<size_t>(st.st_size), c.savedLength) << c.name;
        main->Editor->SetText("", kBreakCRLF);
        main->Editor->SetModified(false);
    }
}

// An open the memory cannot take leaves the document on screen as it was (its text, name,
// form and unsaved changes), whether the file cannot be read into memory or the editor cannot
// take what was read (short lines: the list of lines is several times the file).
TEST_F(FileCommands, AnOpenWithoutMemoryKeepsTheDocument) {
#if defined(__SANITIZE_ADDRESS__) || (defined(__has_feature) && __has_feature(address_sanitizer))
    GTEST_SKIP() << "AddressSanitizer needs the address space this test takes away";
#endif
    const std::string first = dir / "first.txt";
    test::WriteText(first, "\xFF\xFE"
                           "f\0i\0r\0s\0t\0\r\0\n\0"s);
    prompts->openNames = {Q(first)};
    main->Open2Click();
    ASSERT_EQ(Panel(2), QStringLiteral("CR/LF, UTF16LE"));
    Type("typed ");
    const std::string text = main->Editor->Text();
    const QString title = main->windowTitle();
    const struct {
        const char* name;
        std::string bytes;
        bool boxed; // the message in a box too, after the file was read
    } cases[] = {
        {"a file larger than the room left", std::string(size_t{96} << 20, 'x'), false},
        {"short lines",
         [] {
             std::string lines;
             for (int i = 0; i < 8 << 20; ++i)
                 lines += "a\n";
             return lines;
         }(),
         true},
    };
    for (const auto& c : cases) {
        const std::string big = dir / "big.txt";
        test::WriteText(big, c.bytes);
        prompts->openNames = {Q(big)};
        prompts->base.answers = {Answer::No, Answer::Ok};
        prompts->base.questions.clear();
        ASSERT_TRUE(test::WithAddressSpaceLeft(size_t{48} << 20, [&] { main->Open2Click(); }));
        ASSERT_EQ(prompts->base.questions.size(), c.boxed ? 2u : 1u) << c.name;
        if (c.boxed) {
            EXPECT_EQ(prompts->base.questions[1].text, "No enough memory") << c.name;
        }
        EXPECT_EQ(Panel(0), QStringLiteral("No enough memory")) << c.name;
        EXPECT_TRUE(main->Editor->Text() == text) << c.name;
        EXPECT_TRUE(main->Editor->Modified()) << c.name;
        EXPECT_EQ(main->CurrentFileName, Q(first)) << c.name;
        EXPECT_EQ(main->windowTitle(), title) << c.name;
        EXPECT_EQ(Panel(2), QStringLiteral("CR/LF, UTF16LE")) << c.name;
    }
    // And the document saves as what it was.
    main->Save2Click();
    EXPECT_EQ(test::ReadText(first), "\xFF\xFE"
                                     "t\0y\0p\0e\0d\0 \0f\0i\0r\0s\0t\0\r\0\n\0"s);
}

// The passphrase and key file go as soon as no document uses them: after New, after opening a
// plain file, after saving as plain text.
// After File > New, nothing of an encrypted document is left in the process's memory: not its
// passphrase, not its text, in UTF-8, whether the document was ETXT or age. The secrets are
// written here backwards and put together only inside the scan, which looks for their ends (the
// allocator writes over the start of a freed block).
TEST_F(FileCommands, NewLeavesNoCopyOfAPassphraseOrTextInMemory) {
    if (!test::kMemoryScanSees)
        GTEST_SKIP() << "the memory scan needs the plain allocator";
    const std::string passBackwards = "9q7r-nacs-yromem-esarhpssap-enavlliuq";
    const std::string textBackwards = "kz5w-txet-nacs-yromem-enavlliuq";
    auto forwards = [](const std::string& backwards) {
        return std::string(backwards.rbegin(), backwards.rend());
    };
    for (const bool age : {false, true}) {
        const std::string path = dir / (age ? "secret.age" : "secret.etxt");
        {
            std::string pass = forwards(passBackwards), text = forwards(textBackwards) + "\nsecond line\n";
            if (age) {
                age::Recipients to;
                to.usePassphrase = true;
                to.passphrase = pass;
                to.workFactor = 10;
                SafeFileWriter out;
                ASSERT_TRUE(out.Open(path));
                ASSERT_EQ(age::Seal(reinterpret_cast<const uint8_t*>(text.data()), text.size(), to, out),
                          age::Status::Ok);
                ASSERT_TRUE(out.Commit());
                OPENSSL_cleanse(to.passphrase.data(), to.passphrase.size());
            } else {
                TextStream stream;
                ASSERT_TRUE(stream.Write(text.data(), text.size()));
                ASSERT_TRUE(WriteEtxtFile(path, pass, "", stream));
            }
            prompts->base.passphrases = {std::move(pass)};
            OPENSSL_cleanse(pass.data(), pass.size());
            OPENSSL_cleanse(text.data(), text.size());
        }
        prompts->openNames = {Q(path)};
        main->Open2Click();
        ASSERT_EQ(Panel(2), age ? QStringLiteral("Crypted, age") : QStringLiteral("Crypted, ETXT"));
        ASSERT_GT(main->Editor->TextLength(), textBackwards.size());
        main->Editor->viewport()->repaint();
        // The scan sees them while the document is open: the passphrase kept for Save, the text.
        const std::string passEnd = passBackwards.substr(0, 20), textEnd = textBackwards.substr(0, 20);
        EXPECT_GT(test::CountInMemory(passEnd), 0u);
        EXPECT_GT(test::CountInMemory(textEnd), 0u);
        main->New1Click();
        QApplication::processEvents();
        EXPECT_EQ(test::CountInMemory(passEnd), 0u) << (age ? "age" : "ETXT") << ": the passphrase";
        EXPECT_EQ(test::CountInMemory(textEnd), 0u) << (age ? "age" : "ETXT") << ": the text";
    }
}

TEST_F(FileCommands, KeyMaterialIsForgottenOnceNoDocumentUsesIt) {
    const std::string plainPath = dir / "plain.txt";
    test::WriteText(plainPath, "plain");
    const std::string etxt = Copy("kat_passphrase.etxt");
    auto openEtxt = [&] {
        prompts->openNames = {Q(etxt)};
        prompts->base.passphrases = {kPass};
        main->Open2Click();
        ASSERT_EQ(main->State.CurrentPassphrase.view(), kPass);
    };
    openEtxt();
    main->New1Click();
    EXPECT_TRUE(main->State.CurrentPassphrase.empty()) << "after New";
    openEtxt();
    prompts->openNames = {Q(plainPath)};
    main->Open2Click();
    EXPECT_TRUE(main->State.CurrentPassphrase.empty()) << "after opening a plain file";
    openEtxt();
    prompts->saveNames = {{Q(dir / "copy.txt"), 2}};
    main->SaveAs1Click();
    EXPECT_EQ(Panel(0), QStringLiteral("Saved"));
    EXPECT_TRUE(main->State.CurrentPassphrase.empty()) << "after Save As plain text";
    openEtxt();
    prompts->openNames = {Q(dir / "missing.txt")};
    main->Open2Click();
    EXPECT_EQ(main->State.CurrentPassphrase.view(), kPass) << "a failed open keeps the document's";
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
