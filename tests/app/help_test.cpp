/*
 * Checks the help commands of the main window without starting a browser or a mail program. The
 * fixture replaces the shared address opener with a recorder that keeps each address, the widget
 * it was opened for and the status text at that moment. The tests trigger the online help and
 * click through the About box, then compare the records.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/application.h"
#include "dialogs/about_form.h"
#include "dialogs/open_address.h"
#include "support/app_helpers.h"
#include "support/qt_helpers.h"
#include "support/scripted_window_prompts.h"
#include "test_util.h"

namespace qv {
namespace {

class Help : public ::testing::Test {
protected:
    // AddressOpener() gives access to a function shared beyond this fixture, so the old one is
    // kept for TearDown. The replacement captures this and must not outlive the test. It copies
    // the panel text during the call, which is what proves that the message came before the
    // opening.
    void SetUp() override {
        forms = test::MakeEditor(dir / "q.ini");
        main.reset(forms.main);
        ASSERT_TRUE(test::ShowActive(main.get()));
        saved = AddressOpener();
        AddressOpener() = [this](QWidget* owner, const QUrl& url) {
            opened.push_back(url);
            owners.push_back(owner);
            panelWhenOpened = main->StatusPanel[0]->text();
        };
    }
    void TearDown() override {
        AddressOpener() = saved;
        main->close();
    }
    test::TempDir dir;
    // Keeps plain pointers to the forms; the main window itself is owned by main below.
    Forms forms;
    std::unique_ptr<TfrmMain> main;
    std::function<void(QWidget*, const QUrl&)> saved;
    std::vector<QUrl> opened;
    std::vector<QWidget*> owners;
    QString panelWhenOpened;
};

TEST_F(Help, OnlineHelpSaysSoFirstThenOpensThePage) {
    main->Helptopics1->trigger();
    // An ASSERT, because the lines below index the first entry of both lists.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(panelWhenOpened, QStringLiteral("Opening webpage..."));
    EXPECT_EQ(owners[0], main.get());
    EXPECT_EQ(opened[0].path(), QStringLiteral("/index.php"));
    EXPECT_EQ(opened[0].query(), QStringLiteral("menu_id=tools&sub_id=quillvane"));
    EXPECT_EQ(main->StatusPanel[0]->text(), QStringLiteral("Opening webpage...")) << "it stays";
}

TEST_F(Help, AboutBoxIsModalWithItsTextsAndLinks) {
    TfrmAbout* about = forms.about;
    bool sawModal = false;
    // Queued before the dialog opens, since AboutQuillvane1Click returns only once the box is
    // closed; the checks run from the event loop inside that call. Capturing locals by reference
    // works because this function is still waiting there.
    QTimer::singleShot(0, [&] {
        sawModal = QApplication::activeModalWidget() == about;
        EXPECT_EQ(about->windowTitle(), QStringLiteral("About Quillvane"));
        EXPECT_EQ(about->StaticText1->text(), QStringLiteral("Quillvane, version 1.1"));
        EXPECT_EQ(about->StaticText3->text(), QStringLiteral("www:"));
        EXPECT_EQ(about->StaticText4->text(), QStringLiteral("e-mail:"));
        EXPECT_EQ(about->btnClose->text(), QStringLiteral("Thanks"));
        EXPECT_FALSE(about->icon->pixmap().isNull()) << "the application's icon";
        for (LinkLabel* link : {about->StaticText5, about->StaticText6}) {
            EXPECT_TRUE(link->font().underline());
            EXPECT_EQ(link->palette().color(QPalette::WindowText), link->palette().color(QPalette::Link));
            EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
            EXPECT_EQ(link->focusPolicy(), Qt::NoFocus);
            EXPECT_GE(link->width(), link->sizeHint().width()) << "the address is not cut off";
            // Leaves a margin at the right edge: in a box 300 pixels wide, a link may reach 292 at
            // most.
            EXPECT_LE(link->geometry().right(), about->width() - 8);
        }
        QTest::mouseClick(about->StaticText5, Qt::LeftButton, {}, QPoint(3, 3));
        QTest::mouseClick(about->StaticText6, Qt::LeftButton, {}, QPoint(3, 3));
        // Ends the modal loop; without this click the call below would never return.
        about->btnClose->click();
    });
    main->AboutQuillvane1Click();
    EXPECT_TRUE(sawModal);
    EXPECT_FALSE(about->isVisible());
    ASSERT_EQ(opened.size(), 2u);
    // The web link opens exactly the text it shows, while the mail link puts mailto: in front of
    // its text.
    EXPECT_EQ(opened[0].toString(), about->StaticText5->text());
    EXPECT_EQ(opened[1].toString(), QStringLiteral("mailto:") + about->StaticText6->text());
    // Links in the box open on behalf of the box, unlike the online help, which passes the main
    // window.
    EXPECT_EQ(owners[0], about);
}

} // namespace
} // namespace qv
