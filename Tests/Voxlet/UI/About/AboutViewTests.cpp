/*
 * Checks the About window as the user meets it, and the function that turns inline Markdown into
 * the HTML its tabs show. The fixture puts a view over a test store whose resource client answers
 * with fixed texts and one missing document. Showing the window sends a Task action, the reducer
 * loads the documents, and their contents or errors come back in one action that fills the tabs. A
 * test that shows the window has to receive both actions in that order, which showAndLoad does.
 * The Markdown tests need neither window nor store and compare the HTML after Qt has rendered it.
 */
#include "Voxlet/UI/About/AboutView.hpp"

#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/About/BundleResourceStringClient.hpp"
#include "Voxlet/UI/About/InlineMarkdown.hpp"
#include "Voxlet/UI/About/LegalDocumentView.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/MainActor.hpp"

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>

namespace voxlet::app::test {
namespace {

using Feature = AboutFeature;
using Store = TestStore<Feature::State, Feature::Action>;
using Result = BundleResourceStringClient::Result;

// QApplication keeps a reference to argc and the argv pointers for its whole life, hence the
// statics. The object is created once, shared by the tests of the process and not deleted.
void application() {
    static int argc = 1;
    static char name[] = "AboutViewTests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

// The resources with NOTICE missing.
BundleResourceStringClient resourcesWithoutNotice() {
    // Each answer fills one half of Result, the text or the error. LICENSE is matched by name
    // alone, CREDITS also needs the extension "md", and every other request gets the NOTICE
    // message.
    return BundleResourceStringClient{[](std::string name, std::string extension) -> concurrency::Task<Result> {
        if (name == "LICENSE") co_return Result{"Copyright *the Voxlet developers*.", std::nullopt};
        if (name == "CREDITS" && extension == "md") co_return Result{"- **Qt** 6.4", std::nullopt};
        co_return Result{std::nullopt, "File NOTICE not found in App Bundle."};
    }};
}

class AboutWindow : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        main = concurrency::MainActor::installManual();
    }
    // The view is built over the store, so it goes while the store is still there.
    void TearDown() override { view.reset(); }

    void open(AboutView::Header header, BundleResourceStringClient client = resourcesWithoutNotice()) {
        // When a test opens a second window, the old view must be gone before its store is
        // replaced on the next line.
        view.reset();
        store = std::make_unique<Store>(Feature::State{}, reducer(Feature{}), [client](DependencyValues& values) {
            values.set<BundleResourceStringClient>(client);
        });
        view = std::make_unique<AboutView>(store->store(), header);
    }
    // Shows the window and lets the documents arrive.
    void showAndLoad(bool firstTime = true) {
        // Showing is what sends the Task action received next; without it there would be no
        // documents to wait for.
        view->show();
        store->receive(Feature::view(Feature::View::Task{}));
        // Content and error alternate for licence, notice and credits. Exactly one of each pair is
        // set, as in the answers of resourcesWithoutNotice.
        const auto loaded = Feature::internal(Feature::Internal::DocumentsLoaded{
                           "Copyright *the Voxlet developers*.", std::nullopt, std::nullopt,
                           "File NOTICE not found in App Bundle.", "- **Qt** 6.4", std::nullopt});
        // On a later showing the same documents arrive again and the state already holds them, so
        // no change is stated for the action.
        if (!firstTime) {
            store->receive(loaded);
            return;
        }
        store->receive(loaded, [](auto& s) {
                           s.licenseDocumentContent = "Copyright *the Voxlet developers*.";
                           s.noticeDocumentError = "File NOTICE not found in App Bundle.";
                           s.creditsDocumentContent = "- **Qt** 6.4";
                       });
    }

    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<concurrency::ManualExecutor> main;
    std::unique_ptr<Store> store;
    std::unique_ptr<AboutView> view;
};

TEST_F(AboutWindow, EscapeAndCtrlWCloseTheWindow) {
    const std::pair<Qt::Key, Qt::KeyboardModifiers> closers[] = {{Qt::Key_Escape, Qt::NoModifier},
                                                                 {Qt::Key_W, Qt::ControlModifier}};
    for (const auto& [key, modifiers] : closers) {
        SCOPED_TRACE(QKeySequence(key | modifiers).toString().toStdString());
        // Opened anew for each key, because the first key has closed the window.
        open(AboutView::Header{QStringLiteral("1.4.0"), QStringLiteral("42")});
        showAndLoad();
        view->activateWindow();
        // Waits until the window is active, as key handling can depend on that and activation
        // arrives asynchronously from the window system.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        QTest::keyClick(view.get(), key, modifiers);
        EXPECT_FALSE(view->isVisible());
    }
}

// The window is built but not shown, so no Task action is sent and nothing has to be received. An
// empty version becomes "0.0.0" and an empty build "1".
TEST_F(AboutWindow, TheHeaderNamesTheProgramItsVersionAndBuild) {
    struct Case {
        const char* name;
        AboutView::Header header;
        QString version;
        bool fallback;
    };
    const Case cases[] = {
        {"a build", {"1.4.0", "57", true, 2026}, "Version 1.4.0 (57)", false},
        {"no version or build", {"", "", true, 2026}, "Version 0.0.0 (1)", false},
        {"no icon", {"1.4.0", "57", false, 2026}, "Version 1.4.0 (57)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.header);
        EXPECT_EQ(view->objectName(), "about_window");
        EXPECT_EQ(view->windowTitle(), "About Voxlet");
        EXPECT_EQ(view->size(), QSize(600, 500));
        EXPECT_EQ(view->nameLabel()->text(), "Voxlet");
        EXPECT_TRUE(view->nameLabel()->font().bold());
        // Qt gives -1 here for a font sized in points, so this requires a size set in pixels.
        EXPECT_GT(view->nameLabel()->font().pixelSize(), 0);
        EXPECT_EQ(view->versionLabel()->text(), c.version);
        EXPECT_EQ(view->noticeLabel()->text(), "© 2026 the Voxlet developers");
        EXPECT_EQ(view->noticeLabel()->palette().color(QPalette::WindowText),
                  view->versionLabel()->palette().color(QPalette::WindowText))
            << "the © line as readable as the version";
        EXPECT_EQ(view->showsFallbackIcon(), c.fallback);
        ASSERT_FALSE(view->iconView()->pixmap().isNull());
        // Measured in device-independent units: on a screen with ratio 2 the pixmap may hold 128
        // by 128 pixels and still pass.
        EXPECT_EQ(view->iconView()->pixmap().deviceIndependentSize().toSize(), QSize(64, 64));
    }
}

TEST_F(AboutWindow, AMissingNoticeShowsItsMessageAndTheOtherTabsTheirTexts) {
    open({"1.4.0", "57", true, 2026});
    showAndLoad();
    ASSERT_EQ(view->tabs()->count(), 3);
    const QStringList labels{view->tabs()->tabText(0), view->tabs()->tabText(1), view->tabs()->tabText(2)};
    EXPECT_EQ(labels, (QStringList{"Proprietary License", "Notices", "Acknowledgements"}));
    EXPECT_EQ(view->document(0)->objectName(), "about_tab_license");
    EXPECT_EQ(view->document(1)->objectName(), "about_tab_notices");
    EXPECT_EQ(view->document(2)->objectName(), "about_tab_credits");

    // A tab shows either an error or a content label, and the accessor of the other gives null.
    // The notice has the first, the licence and the credits do not.
    auto* notice = view->document(Feature::noticesTab);
    ASSERT_NE(notice->errorLabel(), nullptr);
    EXPECT_EQ(notice->errorLabel()->text(), "File NOTICE not found in App Bundle.");
    EXPECT_FALSE(notice->warningIcon()->pixmap().isNull());
    EXPECT_EQ(notice->contentLabel(), nullptr);

    // Inline Markdown is rendered: the words show without their asterisks.
    auto* license = view->document(Feature::licenseTab);
    ASSERT_NE(license->contentLabel(), nullptr);
    EXPECT_EQ(license->contentLabel()->textFormat(), Qt::RichText);
    // Qt's own HTML reader strips the markup, so the comparison is on the words a reader sees and
    // not on the exact tags.
    QTextDocument rendered;
    rendered.setHtml(license->contentLabel()->text());
    EXPECT_EQ(rendered.toPlainText(), "Copyright the Voxlet developers.");
    EXPECT_TRUE(license->contentLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(view->document(Feature::creditsTab)->errorLabel(), nullptr);
}

// A NOTICE-like document: each entry on its own line, inline Markdown
// rendered, block syntax and stray delimiters kept as written.
TEST(InlineMarkdown, KeepsEveryLineAndRendersOnlyInlineMarkdown) {
    // Six lines, so five line breaks are counted at the end. The lone asterisk in "2 * 3" must
    // survive beside the real emphasis, and the angle brackets and ampersand must come out
    // escaped.
    const QString notice = QStringLiteral(
        "Voxlet\n"
        "Copyright 2026 the Voxlet developers\n"
        "\n"
        "This product includes **libfmt** (MIT), see [its site](https://fmt.dev).\n"
        "# not a heading\n"
        "- not a list item with `code` and *emphasis* and 2 * 3 <tags> & more");
    const QString html = inlineMarkdownHtml(notice);
    QTextDocument rendered;
    rendered.setHtml(html);
    EXPECT_EQ(rendered.toPlainText(),
              QStringLiteral("Voxlet\nCopyright 2026 the Voxlet developers\n\nThis product includes libfmt "
                             "(MIT), see its site.\n# not a heading\n- not a list item with code and "
                             "emphasis and 2 * 3 <tags> & more"));
    EXPECT_TRUE(html.contains(QStringLiteral("<b>libfmt</b>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"https://fmt.dev\">its site</a>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<code>code</code>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<i>emphasis</i>")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;tags&gt; &amp; more")));
    EXPECT_EQ(html.count(QStringLiteral("<br>")), 5);
}

TEST(InlineMarkdown, ManyUnmatchedDelimitersStayCharacters) {
    // Links that never close, an opening code mark and strong marks.
    const QString hostile = QStringLiteral("[x](").repeated(50000) + QStringLiteral("` **") +
                            QString(100000, QLatin1Char('['));
    QTextDocument rendered;
    rendered.setHtml(inlineMarkdownHtml(hostile));
    EXPECT_EQ(rendered.toPlainText(), hostile);
}

TEST_F(AboutWindow, TheChosenTabIsKeptAndEachAppearanceReadsAgain) {
    open({"1.4.0", "57", true, 2026});
    showAndLoad();
    view->tabs()->setCurrentIndex(Feature::creditsTab);
    // The click on the tab bar reaches the state through the binding action. The choice is then
    // held by the store.
    store->receive(Feature::bindSelectedTab(Feature::creditsTab), [](auto& s) { s.selectedTab = Feature::creditsTab; });
    view->hide();
    // Showing again sends Task again and loads again, yet the tab chosen before must not jump back
    // to the first.
    showAndLoad(/*firstTime=*/false);
    EXPECT_EQ(view->tabs()->currentIndex(), Feature::creditsTab);
    store->finish();
}

} // namespace
} // namespace voxlet::app::test
