#include "Voxlet/UI/About/AboutView.hpp"
#include "Voxlet/UI/WindowCloseKeys.hpp"

#include "Voxlet/UI/BundledIcon.hpp"
#include "Voxlet/UI/About/LegalDocumentView.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include <algorithm>

#include <QDate>
#include <QFrame>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

namespace voxlet::app {

namespace {

struct TabRow {
    int tag;
    const char* label;
    const char* icon;
    const char* identifier;
};
constexpr TabRow tabRows[] = {
    {AboutFeature::licenseTab, "Proprietary License", "doc.text", "about_tab_license"},
    {AboutFeature::noticesTab, "Notices", "doc.text", "about_tab_notices"},
    {AboutFeature::creditsTab, "Acknowledgements", "hand.thumbsup", "about_tab_credits"},
};

QString q(const std::string& text) { return QString::fromStdString(text); }
std::optional<QString> q(const std::optional<std::string>& text) {
    return text ? std::optional<QString>(q(*text)) : std::nullopt;
}

} // namespace

AboutView::Header AboutView::currentHeader() {
    return Header{q(Constants::App::version()), q(Constants::App::buildNumber()),
                  BundledIcon::exists(QStringLiteral("AppIcon")), QDate::currentDate().year()};
}

AboutView::AboutView(AboutStore store, QWidget* parent) : AboutView(std::move(store), currentHeader(), parent) {}

AboutView::AboutView(AboutStore store, Header header, QWidget* parent) : QWidget(parent), store_(std::move(store)) {
    setObjectName(QStringLiteral("about_window"));
    installWindowCloseKeys(*this);
    setWindowTitle(QString::fromUtf8(title));
    resize(windowWidth, windowHeight);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("about_header"));
    top->setAutoFillBackground(true);
    top->setBackgroundRole(QPalette::Window);
    auto* lines = new QVBoxLayout(top);
    lines->setContentsMargins(0, 20, 0, 20);
    lines->setSpacing(8);
    icon_ = new QLabel(top);
    icon_->setObjectName(QStringLiteral("about_icon"));
    icon_->setAlignment(Qt::AlignCenter);
    icon_->setFixedHeight(iconSide);
    showsFallback_ = !header.hasAppIcon;
    // The fallback symbol is drawn in the system blue.
    icon_->setPixmap(header.hasAppIcon
                         ? BundledIcon::pixmap(QStringLiteral("AppIcon"), QSize(iconSide, iconSide), devicePixelRatioF())
                         : BundledIcon::pixmap(QStringLiteral("app.fill"), QSize(iconSide, iconSide),
                                               devicePixelRatioF(), QColor(0, 122, 255)));
    icon_->setAccessibleName(QStringLiteral("Voxlet icon"));
    lines->addWidget(icon_);
    name_ = new QLabel(QStringLiteral("Voxlet"), top);
    name_->setObjectName(QStringLiteral("about_name"));
    name_->setFont(PageFont::system(17, QFont::Bold));
    name_->setAlignment(Qt::AlignCenter);
    lines->addWidget(name_);
    const QString version = header.version.isEmpty() ? QStringLiteral("0.0.0") : header.version;
    const QString build = header.buildNumber.isEmpty() ? QStringLiteral("1") : header.buildNumber;
    version_ = new QLabel(QStringLiteral("Version %1 (%2)").arg(version, build), top);
    version_->setObjectName(QStringLiteral("about_version"));
    version_->setFont(PageFont::caption());
    version_->setAlignment(Qt::AlignCenter);
    useSecondaryText(*version_);
    lines->addWidget(version_);
    notice_ = new QLabel(QStringLiteral("© %1 the Voxlet developers").arg(header.year), top);
    notice_->setObjectName(QStringLiteral("about_notice"));
    notice_->setFont(PageFont::system(9, QFont::Normal));
    notice_->setAlignment(Qt::AlignCenter);
    // The secondary level, as the version above it: the tertiary one is too
    // light to read on the header's grey.
    useSecondaryText(*notice_);
    lines->addWidget(notice_);
    top->setAccessibleName(QStringLiteral("Voxlet, ") + version_->text());
    stack->addWidget(top);

    auto* border = new QFrame(this);
    border->setObjectName(QStringLiteral("about_header_border"));
    border->setFrameShape(QFrame::HLine);
    border->setFrameShadow(QFrame::Plain);
    border->setFixedHeight(1);
    border->setStyleSheet(QStringLiteral("color: %1;").arg(Color::primary(palette(), 0.15).name(QColor::HexArgb)));
    stack->addWidget(border);

    auto* tabsHolder = new QWidget(this);
    auto* tabsMargin = new QVBoxLayout(tabsHolder);
    tabsMargin->setContentsMargins(10, 10, 10, 10);
    tabs_ = new QTabWidget(tabsHolder);
    tabs_->setObjectName(QStringLiteral("about_tabs"));
    tabs_->setDocumentMode(true);
    tabsMargin->addWidget(tabs_);
    stack->addWidget(tabsHolder, 1);

    shown_ = store_.state();
    fillDocuments(shown_);
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && index != store_.state().selectedTab) store_.send(AboutFeature::bindSelectedTab(index));
    });
    subscription_ = store_.observe([this](const AboutFeature::State& current) {
        if (current == shown_) return;
        const bool documentsChanged = current.licenseDocumentContent != shown_.licenseDocumentContent ||
                                      current.licenseDocumentError != shown_.licenseDocumentError ||
                                      current.noticeDocumentContent != shown_.noticeDocumentContent ||
                                      current.noticeDocumentError != shown_.noticeDocumentError ||
                                      current.creditsDocumentContent != shown_.creditsDocumentContent ||
                                      current.creditsDocumentError != shown_.creditsDocumentError;
        shown_ = current;
        if (documentsChanged) {
            fillDocuments(current);
        } else if (tabs_->currentIndex() != current.selectedTab) {
            tabs_->setCurrentIndex(current.selectedTab);
        }
    });
}

void AboutView::fillDocuments(const AboutFeature::State& state) {
    const QSignalBlocker quiet(tabs_);
    while (tabs_->count() > 0) {
        QWidget* page = tabs_->widget(0);
        tabs_->removeTab(0);
        page->deleteLater();
    }
    for (const auto& row : tabRows) {
        const std::string* content = &state.licenseDocumentContent;
        const std::optional<std::string>* error = &state.licenseDocumentError;
        if (row.tag == AboutFeature::noticesTab) {
            content = &state.noticeDocumentContent;
            error = &state.noticeDocumentError;
        } else if (row.tag == AboutFeature::creditsTab) {
            content = &state.creditsDocumentContent;
            error = &state.creditsDocumentError;
        }
        auto* page = new LegalDocumentView(q(*content), q(*error), /*isMonospaced=*/false);
        page->setObjectName(QString::fromUtf8(row.identifier));
        page->setAccessibleName(QString::fromUtf8(row.label));
        tabs_->addTab(page, BundledIcon::icon(QString::fromUtf8(row.icon)), QString::fromUtf8(row.label));
    }
    tabs_->setCurrentIndex(std::clamp(state.selectedTab, 0, tabs_->count() - 1));
}

LegalDocumentView* AboutView::document(int tag) const {
    return dynamic_cast<LegalDocumentView*>(tabs_->widget(tag));
}

void AboutView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (loading_) loading_->cancel();
    loading_ = store_.send(AboutFeature::view(AboutFeature::View::Task{}));
}

void AboutView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (loading_) loading_->cancel();
    loading_.reset();
}

} // namespace voxlet::app
