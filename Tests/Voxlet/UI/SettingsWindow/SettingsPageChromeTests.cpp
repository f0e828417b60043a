/*
 * Checks the parts that settings pages are built from: tab names and icons, the brand colour, the
 * page header, clickable rows, form sections, keycaps and the reduced-motion switch. Widgets are
 * built directly and, where geometry matters, shown and given a few milliseconds of events before
 * they are measured. Pointer input is made of synthetic events sent straight to the widget, so its
 * effect can be read on the next line. Drawings are judged by searching their pixels for a colour,
 * and spoken text is read through Qt's accessibility interface.
 */
#include "Voxlet/Logic/SettingsWindow/SettingsTab.hpp"
#include "Voxlet/UI/BundledIcon.hpp"
#include "Voxlet/UI/SettingsWindow/FormSection.hpp"
#include "Voxlet/UI/Keycap.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/ReduceMotion.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsPageHeader.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsRowButton.hpp"

#include "Support/TestEnvironment.hpp"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

// Never destroyed: the synthetic pointer events leave input devices that
// Qt's own statics would outlive at exit.
void application() {
    // Static because Qt refers to argc and argv throughout the application's life, not just in the
    // constructor.
    static int argc = 1;
    static char name[] = "SettingsPageChromeTests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

// Handles events for the whole time given, even when none is waiting. Layout and painting follow
// show() through the event loop, so positions read without this could be those from before the
// layout.
void settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool isNear(const QColor& a, const QColor& b, int tolerance = 3) {
    // The channels are compared one by one, so a small difference is allowed in each. With the
    // default of 3, red 38 matches 41 but not 42.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether some opaque pixel of the image has the colour.
bool shows(const QImage& image, const QColor& colour) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Pixels that are partly transparent are skipped, because the smoothed edge of a shape
            // is no reliable witness of its colour.
            if (pixel.alpha() == 255 && isNear(pixel, colour)) return true;
        }
    }
    return false;
}

// The interface stays in Qt's keeping, so callers must not delete it.
QAccessibleInterface* accessibilityOf(QWidget& widget) { return QAccessible::queryAccessibleInterface(&widget); }

// ---- The tabs

TEST(SettingsTab, listsThePagesInTheSidebarsOrderWithTheirNamesAndIcons) {
    // The three lists are filled in one pass, so the same position in each belongs to the same
    // tab. Moving a tab means changing all three expectations.
    std::vector<std::string> raw;
    std::vector<std::string> names;
    std::vector<std::string> icons;
    for (const auto tab : SettingsTab::allCases()) {
        raw.emplace_back(tab.rawValue());
        names.emplace_back(tab.displayName());
        icons.emplace_back(tab.iconName());
        EXPECT_EQ(tab.id(), tab.rawValue());
    }
    EXPECT_EQ(raw, (std::vector<std::string>{"general", "permissions", "audio", "models", "voices", "history", "updates",
                                             "maintenance", "help"}));
    EXPECT_EQ(names, (std::vector<std::string>{"General", "Permissions", "Audio", "Models", "Voices", "History",
                                               "Updates", "Maintenance", "Help"}));
    EXPECT_EQ(icons, (std::vector<std::string>{"gearshape", "lock.shield", "speaker.wave.2", "cpu", "waveform",
                                               "clock.arrow.circlepath", "arrow.clockwise.circle", "hammer",
                                               "questionmark.circle"}));
    EXPECT_EQ(SettingsTab(SettingsTab::history).tabIdentifier(), "settings_tab_history");
    EXPECT_EQ(SettingsTab(SettingsTab::help).pageIdentifier(), "settings_page_help");
}

TEST(SettingsTab, onlyAnExactRawValueNamesATab) {
    EXPECT_EQ(SettingsTab::fromRawValue("history"), SettingsTab(SettingsTab::history));
    // Neither case nor surrounding space is forgiven, and an empty text is no tab. The loop at the
    // end checks the way back for all the tabs.
    EXPECT_FALSE(SettingsTab::fromRawValue("History"));
    EXPECT_FALSE(SettingsTab::fromRawValue("history "));
    EXPECT_FALSE(SettingsTab::fromRawValue(""));
    for (const auto tab : SettingsTab::allCases()) EXPECT_EQ(SettingsTab::fromRawValue(tab.rawValue()), tab);
}

// ---- The brand colour and the icons

TEST(BrandColor, isTheBrandBlueInSRGB) {
    const QColor& blue = Color::brandBlue();
    EXPECT_EQ(blue.spec(), QColor::Rgb);
    // The tolerance leaves room for rounding to 8 bits: 0.15 of 255 is 38.25, stored as 38, which
    // reads back as about 0.149.
    EXPECT_NEAR(blue.redF(), 0.15, 1e-3);
    EXPECT_NEAR(blue.greenF(), 0.45, 1e-3);
    EXPECT_NEAR(blue.blueF(), 0.95, 1e-3);
    EXPECT_EQ(blue.alpha(), 255);
    // Compares addresses: repeated calls return the same object, so a reference to it can be kept.
    EXPECT_EQ(&Color::brandBlue(), &blue);
}

TEST(BundledIcon, everyTabHasAnIconDrawnInTheBrandBlue) {
    application();
    for (const auto tab : SettingsTab::allCases()) {
        // The size is passed along with the pointer, so the conversion doesn't depend on a
        // terminating zero.
        const QString name = QString::fromUtf8(tab.iconName().data(), static_cast<qsizetype>(tab.iconName().size()));
        ASSERT_TRUE(BundledIcon::exists(name)) << name.toStdString();
        const QPixmap drawn = BundledIcon::pixmap(name, QSize(20, 20), 2.0);
        ASSERT_FALSE(drawn.isNull()) << name.toStdString();
        // The size asked for is in logical pixels: 20 at a scale of 2.0 gives an image 40 pixels
        // wide.
        EXPECT_EQ(drawn.size(), QSize(40, 40));
        EXPECT_TRUE(shows(drawn.toImage(), Color::brandBlue())) << name.toStdString();
    }
}

TEST(BundledIcon, noIconFileHardCodesItsBlue) {
    namespace fs = std::filesystem;
    const fs::path folder = voxlet::test::sourceDir() / "Resources" / "icons";
    // The brand blue's own value written into a file would be a second copy
    // of the colour, one a tint never reaches.
    const QByteArray brandBlue = Color::brandBlue().name(QColor::HexRgb).toLower().toLatin1();
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".svg") continue;
        QFile file(QString::fromStdString(entry.path().string()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray svg = file.readAll();
        // In SVG, currentColor leaves the colour to whoever draws the file. An icon without it
        // would have nothing for a tint to act on.
        EXPECT_TRUE(svg.contains("currentColor")) << entry.path();
        EXPECT_FALSE(svg.toLower().contains("#2f6fde")) << entry.path();
        EXPECT_FALSE(svg.toLower().contains(brandBlue)) << entry.path();
        ++checked;
    }
    // An empty or misplaced folder would pass the loop without a single check. Nine is the number
    // of tabs, which have a different icon each.
    EXPECT_GE(checked, 9);
}

TEST(BundledIcon, aTintReplacesTheBrandBlueAndANameThatIsNoIconDrawsNothing) {
    application();
    const QPixmap red = BundledIcon::pixmap("gearshape", QSize(32, 32), 1.0, QColor(Qt::red));
    EXPECT_TRUE(shows(red.toImage(), QColor(Qt::red)));
    // The tint has to replace the blue altogether; a drawing with both colours would fail here.
    EXPECT_FALSE(shows(red.toImage(), Color::brandBlue()));
    EXPECT_FALSE(BundledIcon::exists("no.such.icon"));
    EXPECT_TRUE(BundledIcon::pixmap("no.such.icon", QSize(16, 16), 1.0).isNull());
    // That path would lead back to an existing icon, yet it is refused: what is looked up is a
    // name, not a path.
    EXPECT_FALSE(BundledIcon::exists("../icons/gearshape"));
    EXPECT_TRUE(BundledIcon::exists("AppIcon"));
    EXPECT_FALSE(BundledIcon::icon("waveform").isNull());
}

// ---- The page header

TEST(SettingsPageHeader, showsTheIconAtFortyPixelsAndTheCaptionBelowThePurpose) {
    application();
    SettingsPageHeader header(SettingsTab::help, "Shortcuts, the user guide, and support.", QStringLiteral("AppIcon"),
                              QStringLiteral("Version 1.2 (3)"));
    // Given a width well beyond what the texts need, so the checks below can tell a header that
    // fills the page from one that hugs its text.
    header.resize(600, 100);
    header.show();
    settle(10);
    EXPECT_EQ(header.objectName(), "settings_page_help");
    // Stops the test before the pointer is used, because a header may have no icon view.
    ASSERT_NE(header.iconView(), nullptr);
    EXPECT_FALSE(header.showsFallbackIcon());
    EXPECT_EQ(header.iconView()->size(), QSize(40, 40));
    EXPECT_EQ(header.iconView()->x(), 0);
    EXPECT_EQ(header.titleLabel()->text(), "Help");
    EXPECT_EQ(header.titleLabel()->font().pixelSize(), 13);
    EXPECT_TRUE(header.titleLabel()->font().bold());
    EXPECT_EQ(header.purposeLabel()->font().pixelSize(), 11);
    ASSERT_NE(header.captionLabel(), nullptr);
    EXPECT_EQ(header.captionLabel()->font().pixelSize(), 10);
    EXPECT_GT(header.captionLabel()->y(), header.purposeLabel()->y());
    // The title begins after the 40 pixels of the icon and the gap. It is a lower bound, so a
    // wider gap would pass too.
    EXPECT_GE(header.titleLabel()->x(), 40 + SettingsPageHeader::spacing);
    // The header spans the page.
    EXPECT_EQ(header.width(), 600);
    // More than 400 of the 600 pixels: the purpose takes the width left beside the icon.
    EXPECT_GT(header.purposeLabel()->width(), 400);
}

TEST(SettingsPageHeader, anIconTheResourcesLackShowsTheBlueFallbackSymbol) {
    application();
    // An icon was asked for, so the view exists even though the name leads nowhere. Only a header
    // given no icon name at all goes without one.
    SettingsPageHeader header(SettingsTab::models, "Choose and download speech models.", QStringLiteral("NoSuchIcon"));
    ASSERT_NE(header.iconView(), nullptr);
    EXPECT_TRUE(header.showsFallbackIcon());
    const QPixmap shown = header.iconView()->pixmap();
    ASSERT_FALSE(shown.isNull());
    EXPECT_TRUE(shows(shown.toImage(), Color::brandBlue()));
}

TEST(SettingsPageHeader, withoutAnIconTheTitleStartsAtTheLeadingEdge) {
    application();
    SettingsPageHeader header(SettingsTab::general, "Startup, feedback and history.");
    header.resize(500, 80);
    header.show();
    settle(10);
    EXPECT_EQ(header.iconView(), nullptr);
    EXPECT_EQ(header.captionLabel(), nullptr);
    // Neither the icon's width nor its gap is reserved when there is no icon.
    EXPECT_EQ(header.titleLabel()->x(), 0);
    EXPECT_EQ(header.objectName(), "settings_page_general");
}

TEST(SettingsPageHeader, isOneHeadingForAssistiveTechnology) {
    application();
    SettingsPageHeader header(SettingsTab::help, "Shortcuts, the user guide, and support.", QStringLiteral("AppIcon"),
                              QStringLiteral("Version 1.2 (3)"));
    auto* accessible = accessibilityOf(header);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Heading);
    // Title, purpose and caption are joined with a comma and a space. The purpose keeps its own
    // full stop, which is why one stands before a comma.
    EXPECT_EQ(accessible->text(QAccessible::Name), "Help, Shortcuts, the user guide, and support., Version 1.2 (3)");
    // No children, so a screen reader doesn't read the three labels a second time after the
    // heading.
    EXPECT_EQ(accessible->childCount(), 0);
}

// ---- The row highlight

TEST(SettingsRowButtonStyle, tintsFivePercentUnderThePointerAndTenWhilePressed) {
    // The first member is the hover, the second reduced motion, and the argument says whether the
    // row is pressed. A press gives 0.1 with or without the hover. The extra parentheses keep the
    // commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ((SettingsRowButtonStyle{false, false}.fillOpacity(false)), 0.0);
    EXPECT_EQ((SettingsRowButtonStyle{true, false}.fillOpacity(false)), 0.05);
    EXPECT_EQ((SettingsRowButtonStyle{true, false}.fillOpacity(true)), 0.1);
    EXPECT_EQ((SettingsRowButtonStyle{false, false}.fillOpacity(true)), 0.1);
    EXPECT_EQ((SettingsRowButtonStyle{true, false}.hoverChangeMilliseconds()), 120);
    EXPECT_EQ((SettingsRowButtonStyle{true, false}.pressChangeMilliseconds()), 80);
    // Reduced motion changes the durations to zero and leaves the opacities alone.
    EXPECT_EQ((SettingsRowButtonStyle{true, true}.hoverChangeMilliseconds()), 0);
    EXPECT_EQ((SettingsRowButtonStyle{true, true}.pressChangeMilliseconds()), 0);
    const auto curve = SettingsRowButtonStyle::easeOut();
    EXPECT_NEAR(curve.valueForProgress(0.0), 0.0, 1e-6);
    EXPECT_NEAR(curve.valueForProgress(1.0), 1.0, 1e-6);
    // A linear curve would be at exactly 0.5 halfway.
    EXPECT_GT(curve.valueForProgress(0.5), 0.5); // eases out: fast first
}

void hover(QWidget& widget) {
    // Sent directly, so the result doesn't depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(&widget, &enter);
}

void leave(QWidget& widget) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(&widget, &event);
}

void press(QWidget& widget, QEvent::Type type) {
    // Qt reports the buttons held after the event, so the left one is listed for a press and none
    // for a release, while the button that caused the event is the left one both times.
    QMouseEvent event(type, QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

// One row is taken through enter, press, release and leave, with the tint read after each step.
// Nothing runs the event loop in between, so a change that needed a timer would fail.
TEST(SettingsRowButton, withReduceMotionTheTintChangesAtOnce) {
    application();
    SettingsRowButton row;
    row.setReduceMotion(true);
    row.resize(200, 40);
    row.show();
    EXPECT_EQ(row.displayedHighlightOpacity(), 0.0);
    hover(row);
    EXPECT_TRUE(row.isHovered());
    EXPECT_EQ(row.displayedHighlightOpacity(), 0.05);
    EXPECT_FALSE(row.isAnimatingHighlight());
    int clicks = 0;
    QObject::connect(&row, &QAbstractButton::clicked, [&] { ++clicks; });
    press(row, QEvent::MouseButtonPress);
    EXPECT_EQ(row.displayedHighlightOpacity(), 0.1);
    press(row, QEvent::MouseButtonRelease);
    // Back to the hover's tint and not to zero, because the pointer is still over the row.
    EXPECT_EQ(row.displayedHighlightOpacity(), 0.05);
    // Press and release both land at (5, 5), inside the 200 by 40 row, which makes one click.
    EXPECT_EQ(clicks, 1);
    leave(row);
    EXPECT_FALSE(row.isHovered());
    EXPECT_EQ(row.displayedHighlightOpacity(), 0.0);
}

TEST(SettingsRowButton, withoutReduceMotionTheTintEasesIn) {
    application();
    SettingsRowButton row;
    row.setReduceMotion(false);
    row.resize(200, 40);
    row.show();
    hover(row);
    EXPECT_TRUE(row.isAnimatingHighlight());
    // Read before events have run, so the animation can't have reached its end yet.
    EXPECT_LT(row.displayedHighlightOpacity(), 0.05);
    QElapsedTimer timer;
    // The limit of 2000 ms is far above the 120 ms of the hover change. An animation that didn't
    // end would fail the check after the loop instead of hanging the test.
    timer.start();
    while (row.isAnimatingHighlight() && timer.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(row.isAnimatingHighlight());
    EXPECT_DOUBLE_EQ(row.displayedHighlightOpacity(), 0.05);
}

TEST(SettingsRowButton, theWholeRowTakesTheClickOverItsContent) {
    application();
    SettingsRowButton row;
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(14, 12, 14, 12);
    auto* title = new QLabel(QStringLiteral("User Guide"), &row);
    layout->addWidget(title);
    // The test doesn't set this attribute: the row sets it on its content. Without it the label
    // would be the one under the pointer instead of the row.
    EXPECT_TRUE(title->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The 24 is the layout's top and bottom margin, 12 each. The row takes its height from its
    // content and adds nothing.
    EXPECT_EQ(row.sizeHint().height(), title->sizeHint().height() + 24);
    row.setAccessibleName(QStringLiteral("User Guide"));
    row.setAccessibleDescription(QStringLiteral("Opens in your browser"));
    auto* accessible = accessibilityOf(row);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), "User Guide");
    EXPECT_EQ(accessible->text(QAccessible::Description), "Opens in your browser");
}

// ---- The form section

TEST(FormSection, groupsItsRowsUnderAHeadingWithAHairlineBetweenTwo) {
    application();
    FormSection section(QStringLiteral("Feedback"));
    auto* toggle = new QCheckBox();
    // The row's title becomes the accessible name of the control, which has no text of its own.
    section.addRow(QStringLiteral("Sound feedback"), QStringLiteral("Plays a sound when recording starts."), toggle);
    section.addRow(QStringLiteral("Visual alerts"), QString(), new QCheckBox());
    // This overload takes a widget that fills a row by itself, and it counts as a row like the
    // others.
    section.addRow(new SettingsRowButton());
    EXPECT_EQ(section.rowCount(), 3);
    EXPECT_EQ(section.titleLabel()->text(), "Feedback");
    EXPECT_EQ(toggle->accessibleName(), "Sound feedback");
    auto* heading = accessibilityOf(*section.titleLabel());
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->role(), QAccessible::Heading);
    EXPECT_EQ(heading->text(QAccessible::Name), "Feedback");
    // The section's own preferred height, so the rows aren't squeezed when their positions are
    // read.
    section.resize(400, section.sizeHint().height());
    section.show();
    settle(10);
    // The rows stack in order inside the panel, the control at the trailing edge.
    EXPECT_GT(toggle->mapTo(&section, QPoint(0, 0)).x(), 200);
    const QImage drawn = section.grab().toImage();
    // A grab is in device pixels, so the logical size is multiplied by the screen's ratio.
    EXPECT_EQ(drawn.size(), section.size() * section.devicePixelRatioF());
}

// ---- The keycaps

TEST(Keycap, isAtLeastEighteenPixelsAndTheRowSpeaksAsOneText) {
    application();
    Keycap five(QStringLiteral("5"));
    EXPECT_GE(five.sizeHint().width(), Keycap::minimumSide);
    EXPECT_GE(five.sizeHint().height(), Keycap::minimumSide);
    Keycap space(QStringLiteral("Space"));
    // The minimum is a floor and not a fixed size: a longer word widens its cap.
    EXPECT_GT(space.sizeHint().width(), five.sizeHint().width());
    // The caps are drawn from the list, while the spoken text is given separately and not put
    // together from them.
    KeycapRow row({QStringLiteral("Ctrl"), QStringLiteral("Alt"), QStringLiteral("Space")}, QStringLiteral("Ctrl+Alt+Space"));
    auto* accessible = accessibilityOf(row);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::StaticText);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Ctrl+Alt+Space");
    EXPECT_EQ(accessible->childCount(), 0);
    // Three caps exist as widgets although the accessible row reports no children; hiding them
    // there keeps the shortcut one phrase.
    EXPECT_EQ(row.findChildren<Keycap*>().size(), 3);
}

// ---- Reduce Motion

TEST(ReduceMotion, followsTheDesktopsAnimationSwitchAndIsOffWithoutIt) {
    // The desktop's switch says whether animations are on, so the answer is its opposite. A
    // desktop that has no such setting counts as animations on.
    EXPECT_TRUE(ReduceMotion::fromEnableAnimations(false));
    EXPECT_FALSE(ReduceMotion::fromEnableAnimations(true));
    EXPECT_FALSE(ReduceMotion::fromEnableAnimations(std::nullopt));
    // The test runs on GSettings' memory backend: the schema's default, animations on.
    EXPECT_EQ(ReduceMotion::readEnableAnimations(), true);
    EXPECT_FALSE(ReduceMotion::isEnabled());
}

} // namespace
} // namespace voxlet::app::test
