/*
 * Turns the setup state into a window of fixed width: a header whose subtitle follows the state,
 * and a body for downloading, failure or readiness. The constructor builds the frame, renders once
 * and then observes the store, so later states arrive through render(). That method rebuilds the
 * body when something shown has changed and then sets the window's size. Clicks travel the other
 * way, through send() as view actions, and the reducer decides what follows. The members shown_,
 * content_ and phase_ remember what is on screen between two renders.
 */
#include "Voxlet/UI/Setup/SetupView.hpp"

#include "Voxlet/Logic/Models/ModelFailureAdvice.hpp"
#include "Voxlet/UI/BundledIcon.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/Permissions/PermissionStatusContent.hpp"
#include "Voxlet/UI/Setup/SetupGroupedList.hpp"
#include "Voxlet/UI/Setup/SetupLinearProgress.hpp"
#include "Voxlet/UI/Setup/SetupListRow.hpp"
#include "Voxlet/UI/Setup/SetupStyle.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/HotKeyReading.hpp"
#include "VoxletCore/Foundation/SessionGuidance.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace voxlet::app {

namespace {

using V = SetupFeature::View;
// The side margin of header and body. The height calculations subtract it twice from the window's
// width, so body and measurement have to use this same value.
constexpr int padding = 28;
constexpr const char* notAssigned = "Not assigned";

// Passes the length along, because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Wrapping is on for these labels, which makes their height depend on their width; render() and
// fittedHeight() measure the body with that in mind.
QLabel* text(const QString& content, const QFont& font, QWidget* parent, bool secondary = false) {
    auto* label = new QLabel(content, parent);
    label->setFont(font);
    label->setWordWrap(true);
    if (secondary) useSecondaryText(*label);
    return label;
}

// The full-width button for the main step of a page. Its pressed colour is the same tint with the
// brightness divided by 1.2.
QPushButton* prominentButton(const QString& title, const QString& identifier, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(identifier);
    button->setAccessibleName(title);
    button->setFont(PageFont::system(13, QFont::Medium));
    button->setMinimumHeight(32);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 7px; "
                                         "padding: 6px 12px; } QPushButton:pressed { background: %2; }")
                              .arg(SetupStyle::primaryButtonTint().name(), SetupStyle::primaryButtonTint().darker(120).name()));
    return button;
}

// What the view shows of the state: a new value means new content.
bool sameContent(const SetupFeature::State& a, const SetupFeature::State& b) {
    // These are the state fields makeContent() and its helpers read. A field newly used there has
    // to be compared here too, or the old body stays on screen when it changes. The subtitle needs
    // no entry, as render() sets it on each call.
    return a.modelState == b.modelState && a.downloadProgress == b.downloadProgress &&
           a.microphonePermission == b.microphonePermission && a.isAccessibilityTrusted == b.isAccessibilityTrusted &&
           a.showLaunchButton == b.showLaunchButton && a.session == b.session;
}

} // namespace

// Picks the header line from the model state first; permissions and tray matter only once the
// models are ready.
QString SetupView::headerSubtitle(const SetupFeature::State& state) {
    switch (state.modelState.kind()) {
    case ModelState::Kind::missing: return QStringLiteral("Some speech models are missing.");
    case ModelState::Kind::initializing:
    case ModelState::Kind::downloading: return QStringLiteral("Downloading speech models for offline use.");
    case ModelState::Kind::error: return QStringLiteral("Download failed. Retry below.");
    case ModelState::Kind::ready:
        // Asked before the tray, so missing permissions are named first. After that, a session
        // that has not been read yet counts as one with a tray.
        if (!state.showLaunchButton) return QStringLiteral("Microphone and Accessibility are required.");
        // Where no tray host answers there is no tray to run from.
        if (state.session.read && !state.session.routes.probe.trayHost) {
            return QStringLiteral("Voxlet runs in the background: start it again to open its settings.");
        }
        return QStringLiteral("Voxlet runs from the tray.");
    }
    // There is no default case, so a kind not listed above ends here with an empty subtitle.
    return {};
}

// Joins what is known of the download: "120 MB" and "5 MB/s" become one line with a middle dot
// between them, one of the two stands alone, and with neither a plain "Downloading" text fills the
// line.
QString SetupView::downloadDetail(const std::string& completedText, const std::string& speed) {
    if (!completedText.empty() && !speed.empty()) {
        return QString::fromStdString(completedText) + QStringLiteral("  \u00B7  ") + QString::fromStdString(speed);
    }
    if (!completedText.empty()) return QString::fromStdString(completedText);
    if (!speed.empty()) return QString::fromStdString(speed);
    return QStringLiteral("Downloading\u2026");
}

// Decides whether there is progress worth a bar. An empty result makes makeDownload() show its
// starting row instead.
std::optional<SetupView::DownloadingContent> SetupView::downloadingContent(const SetupFeature::State& state) {
    const auto& update = state.downloadProgress;
    if (state.modelState.kind() == ModelState::Kind::downloading) {
        // The detailed update wins over the fraction in the model state, since it also carries the
        // texts.
        if (update) return DownloadingContent{update->fraction, update->completedText, update->speed};
        // Relies on the model state holding a progress value whenever its kind is downloading.
        return DownloadingContent{*state.modelState.downloadProgress(), "", ""};
    }
    // While initializing, an update counts once it says something: a fraction of 0 with no
    // completed text is still "starting", but 0 with a completed text already shows the bar. A
    // speed alone is not enough.
    if (state.modelState.kind() == ModelState::Kind::initializing && update &&
        (update->fraction > 0 || !update->completedText.empty())) {
        return DownloadingContent{update->fraction, update->completedText, update->speed};
    }
    return std::nullopt;
}

// For callers without a login item: a default one is passed on, and makeReady() adds the login
// switch only when isEnabled is set.
SetupView::SetupView(SetupStore store, SetupWindowClient windowClient, HelpClient helpClient,
                     DesktopShortcutsRow::Actions desktopShortcuts, QWidget* parent)
    : SetupView(std::move(store), std::move(windowClient), std::move(helpClient), std::move(desktopShortcuts),
                LoginItem{}, parent) {}

SetupView::SetupView(SetupStore store, SetupWindowClient windowClient, HelpClient helpClient,
                     DesktopShortcutsRow::Actions desktopShortcuts, LoginItem loginItem, QWidget* parent)
    : QWidget(parent),
      store_(std::move(store)),
      windowClient_(std::move(windowClient)),
      helpClient_(std::move(helpClient)),
      desktopShortcuts_(std::move(desktopShortcuts)),
      loginItem_(std::move(loginItem)) {
    setObjectName(QStringLiteral("setup_view"));
    setAutoFillBackground(true); // the window colour stands for the window's material
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("setup_progress_header"));
    // This height and that of the strip at the bottom are the fixed part of the window, which
    // fittedHeight() adds as chromeHeight. Changing either means changing that constant with it.
    header->setFixedHeight(80);
    auto* bar = new QHBoxLayout(header);
    bar->setContentsMargins(padding, 0, padding, 0);
    bar->setSpacing(14);
    auto* icon = new QLabel(header);
    icon->setFixedSize(48, 48);
    const bool hasIcon = BundledIcon::exists(QStringLiteral("AppIcon"));
    // The app icon is drawn without a tint; the waveform standing in for it gets the pending
    // colour.
    icon->setPixmap(BundledIcon::pixmap(hasIcon ? QStringLiteral("AppIcon") : QStringLiteral("waveform"), QSize(48, 48),
                                        devicePixelRatioF(),
                                        hasIcon ? std::nullopt : std::optional<QColor>(SetupStyle::iconPending())));
    bar->addWidget(icon);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    titles->addStretch(1);
    titles->addWidget(text(QStringLiteral("Voxlet"), SetupStyle::brandTitleFont(), header));
    // Left empty here; the render() call at the end of the constructor fills it.
    subtitle_ = text(QString(), PageFont::subheadline(), header, true);
    titles->addWidget(subtitle_);
    titles->addStretch(1);
    bar->addLayout(titles, 1);
    bar->addSpacing(8);
    // A real button: flat grey text read as a disabled one.
    auto* quit = new QPushButton(QStringLiteral("Quit"), header);
    quit->setObjectName(QStringLiteral("setup_quit_button"));
    connect(quit, &QPushButton::clicked, this, [this] { send(V::QuitTapped{}); });
    bar->addWidget(quit);
    stack->addWidget(header);

    contentHolder_ = new QVBoxLayout();
    // The bottom margin is read back by fittedHeight(), so it can be changed here alone.
    contentHolder_->setContentsMargins(padding, 0, padding, 8);
    stack->addLayout(contentHolder_);
    stack->addStretch(1);
    auto* strip = new QWidget(this);
    strip->setFixedHeight(32);
    stack->addWidget(strip);

    // Set before the first render(), which compares against it and so sees no phase change. The
    // render needs subtitle_ and contentHolder_, both made above. Should the observer be called
    // with the same state again, sameContent() keeps the body that is already there.
    phase_ = SetupWindowMetrics::phase(store_.state());
    render(store_.state());
    subscription_ = store_.observe([this](const SetupFeature::State& state) { render(state); });
}

// The one way out for the view's actions: it wraps them as the feature's view action and hands
// them to the store.
void SetupView::send(SetupFeature::View::Action action) { store_.send(SetupFeature::view(std::move(action))); }

void SetupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    send(V::OnAppear{});
    // Asked for here because render() skips it while the window is hidden, so a size set before
    // showing has not been fitted yet.
    if (windowClient_.fitToContent) windowClient_.fitToContent();
}

void SetupView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The counterpart of OnAppear, sent after the base class has handled the event.
    send(V::OnDisappear{});
}

// Brings the window in line with a state: subtitle, then body if needed, then size, then the fit.
// The order matters, because fittedHeight() measures the new content_ and reads the new phase_.
void SetupView::render(const SetupFeature::State& state) {
    subtitle_->setText(headerSubtitle(state));
    const auto phase = SetupWindowMetrics::phase(state);
    const bool phaseChanged = !(phase == phase_);
    phase_ = phase;
    // Taken before setFixedSize() below, so that a change of height can be noticed even when the
    // phase stays the same.
    const int heightBefore = height();
    // shown_ is empty until the first body exists, so the first call builds one. An unchanged body
    // is kept, which spares its widgets, and with them focus and a press in progress.
    if (!shown_ || !sameContent(*shown_, state)) {
        if (content_) {
            // Later: the button that sent the action may still be in its
            // click handler.
            content_->hide();
            // Out of the layout at once, so the old body takes no room beside the new one while it
            // waits to be deleted.
            contentHolder_->removeWidget(content_);
            content_->deleteLater();
        }
        content_ = makeContent(state);
        // Wrapped texts get the height they need at the content's width (a
        // fixed-size window does not ask its layout for it).
        if (auto* layout = content_->layout(); layout && layout->hasHeightForWidth()) {
            // Has to come before the wrapping below: after that content_ is the scroll area and no
            // longer the widget with the wrapped texts.
            content_->setMinimumHeight(layout->heightForWidth(SetupWindowMetrics::width - 2 * padding));
        }
        if (SetupWindowMetrics::scrolls(phase)) {
            auto* scroll = new QScrollArea(this);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            // The scroll area fills what the listed window height leaves after the fixed parts,
            // and longer content scrolls inside it.
            scroll->setFixedHeight(SetupWindowMetrics::windowHeight(phase) - SetupWindowMetrics::chromeHeight);
            scroll->setWidget(content_);
            // The scroll area owns the body now, so removing content_ on the next rebuild takes
            // both away.
            content_ = scroll;
        }
        contentHolder_->addWidget(content_);
        // Keeps the whole state for the comparison on the next call.
        shown_ = state;
    }
    setFixedSize(SetupWindowMetrics::width, fittedHeight());
    // The window client is called only for a visible window whose phase or height changed, so a
    // progress update that keeps the height does not refit it.
    if ((phaseChanged || height() != heightBefore) && isVisible() && windowClient_.fitToContent) {
        windowClient_.fitToContent();
    }
}

int SetupView::fittedHeight() const {
    // A scrolling phase keeps its listed height, since its content is meant to be taller than the
    // window. The listed height also serves while there is no content.
    const int listed = SetupWindowMetrics::windowHeight(phase_);
    if (content_ == nullptr || SetupWindowMetrics::scrolls(phase_)) return listed;
    // The content as Qt lays it out at the window's width, with the header,
    // the content's bottom margin and the bottom strip: the table's heights
    // were measured on another toolkit and left a band of empty window
    // under the last button here.
    const int inner = SetupWindowMetrics::width - 2 * padding;
    const auto* layout = content_->layout();
    // Wrapped texts are measured at the inner width, as a size hint may assume another width and
    // so another number of lines. A body without such texts gives its size hint.
    const int content = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(inner)
                                                              : content_->sizeHint().height();
    // With a body 120 px high and the bottom margin of 8, this is chromeHeight + 128, held to
    // maximumHeight below.
    const int fitted = SetupWindowMetrics::chromeHeight + contentHolder_->contentsMargins().bottom() + content;
    return std::clamp(fitted, 0, SetupWindowMetrics::maximumHeight);
}

// Maps the model state to one of three bodies. The error case relies on modelError() holding a
// value for that kind.
QWidget* SetupView::makeContent(const SetupFeature::State& state) {
    switch (state.modelState.kind()) {
    case ModelState::Kind::missing:
    case ModelState::Kind::initializing:
    case ModelState::Kind::downloading: return makeDownload(state);
    case ModelState::Kind::error: return makeError(*state.modelState.modelError());
    case ModelState::Kind::ready: return makeReady(state);
    }
    return new QWidget(this);
}

// Builds one panel with one of three rows: missing models with a retry button, a running download
// with its bar, or a busy indicator while there is nothing to measure yet.
QWidget* SetupView::makeDownload(const SetupFeature::State& state) {
    // Made without a parent: the panel takes the row at the end, and render() gives the panel its
    // place.
    auto* row = new QWidget();
    if (state.modelState.kind() == ModelState::Kind::missing) {
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(14, 12, 14, 12);
        line->setSpacing(12);
        auto* mark = SetupListRow::symbol(QStringLiteral("exclamationmark.triangle.fill"), SetupStyle::iconError(), 20, row);
        mark->setFixedWidth(28);
        line->addWidget(mark);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(3);
        texts->addWidget(text(QStringLiteral("Some speech models are missing"), SetupStyle::rowTitleFont(), row));
        texts->addWidget(
            text(QStringLiteral("Retry to check and download the missing files."), SetupStyle::rowDetailFont(), row, true));
        line->addLayout(texts, 1);
        line->addSpacing(8);
        auto* retry = new QPushButton(QStringLiteral("Retry"), row);
        retry->setObjectName(QStringLiteral("setup_retry_download_button"));
        connect(retry, &QPushButton::clicked, this, [this] { send(V::RetryTapped{}); });
        line->addWidget(retry);
    } else if (const auto downloading = downloadingContent(state)) {
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(14, 12, 14, 12);
        column->setSpacing(12);
        auto* line = new QHBoxLayout();
        line->setSpacing(12);
        auto* mark = SetupListRow::symbol(QStringLiteral("arrow.down.circle.fill"), SetupStyle::downloadTint(), 20, row);
        mark->setFixedWidth(28);
        line->addWidget(mark);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(3);
        texts->addWidget(text(QStringLiteral("Speech models"), SetupStyle::rowTitleFont(), row));
        auto* detail = text(downloadDetail(downloading->completedText, downloading->speed), SetupStyle::rowDetailFont(),
                            row, true);
        detail->setObjectName(QStringLiteral("setup_download_detail"));
        texts->addWidget(detail);
        line->addLayout(texts, 1);
        line->addSpacing(8);
        // Uses the same truncation as the bar's accessible value, so the two agree: 0.5 reads
        // "50%" here and "50 percent" there.
        auto* percent = new QLabel(QString::number(SetupLinearProgress::percentage(downloading->fraction)) +
                                       QStringLiteral("%"),
                                   row);
        percent->setObjectName(QStringLiteral("setup_download_percentage"));
        percent->setFont(PageFont::system(13, QFont::DemiBold));
        line->addWidget(percent);
        column->addLayout(line);
        auto* indent = new QHBoxLayout();
        // The symbol's 28 px and the spacing of 12 make 40, so the bar starts where the texts
        // above it do.
        indent->setContentsMargins(40, 0, 0, 0);
        indent->addWidget(new SetupLinearProgress(downloading->fraction, row));
        column->addLayout(indent);
    } else {
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(14, 12, 14, 12);
        line->setSpacing(12);
        auto* spinner = new QProgressBar(row);
        // Equal limits of 0 turn the bar into Qt's busy indicator, which claims no percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(28, 6);
        line->addWidget(spinner);
        auto* preparing = text(QStringLiteral("Starting download\u2026"), SetupStyle::rowTitleFont(), row);
        preparing->setObjectName(QStringLiteral("setup_preparing_row"));
        line->addWidget(preparing, 1);
    }
    auto* panel = SetupGroupedList::background(row);
    panel->setObjectName(QStringLiteral("setup_downloading_view"));
    return panel;
}

// Shows the failure in a list row with the retry button under it. Without advice for this error,
// the description stands alone in the detail line.
QWidget* SetupView::makeError(const ModelError& error) {
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    // What to do first, where the failure says it; the technical line below.
    const auto advice = ModelFailureAdvice::whatToDo(error);
    const QString detail = advice ? QString::fromStdString(*advice) + QStringLiteral("\n") +
                                        QString::fromStdString(error.description())
                                  : QString::fromStdString(error.description());
    auto* row = new SetupListRow(QStringLiteral("exclamationmark.triangle.fill"), SetupStyle::iconError(),
                                 QStringLiteral("Couldn't download models"), detail, QStringLiteral("setup_error_row"));
    column->addWidget(SetupGroupedList::background(row, box));
    auto* retry = prominentButton(QStringLiteral("Retry Download"), QStringLiteral("setup_retry_button"), box);
    // Sends the same action as the retry button for missing models, so both paths meet in the
    // reducer.
    connect(retry, &QPushButton::clicked, this, [this] { send(V::RetryTapped{}); });
    column->addWidget(retry);
    return box;
}

// Stacks the ready page from top to bottom: permissions, the shortcuts once both permissions are
// there, then whatever belongs to the launch button. Each part is left out when its condition
// fails, and a change of state builds the page anew.
QWidget* SetupView::makeReady(const SetupFeature::State& state) {
    namespace Ids = Constants::Accessibility;
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    auto* permissions = new QVBoxLayout();
    permissions->setSpacing(10);
    permissions->addWidget(text(QStringLiteral("Permissions"), SetupStyle::sectionTitleFont(), box));
    // The three callbacks are given by position: grant the microphone, open its settings, open the
    // accessibility settings.
    auto* content = new PermissionStatusContent(
        state.microphonePermission, state.isAccessibilityTrusted, qs(Ids::setupPermissionMicRow),
        qs(Ids::setupPermissionAccessibilityRow), qs(Ids::setupAccessibilityListedCallout),
        {[this] { send(V::GrantMicrophoneTapped{}); }, [this] { send(V::OpenMicrophoneSettingsTapped{}); },
         [this] { send(V::OpenAccessibilitySettingsTapped{}); }},
        box);
    // The routes are shown in setup on a Wayland session only (the
    // Permissions page shows them on every session).
    if (state.session.wayland()) content->setSession(state.session);
    permissions->addWidget(content);
    column->addLayout(permissions);
    // Both permissions are needed before the shortcuts are shown.
    if (state.microphonePermission == SetupMicrophonePermission::authorized && state.isAccessibilityTrusted) {
        column->addWidget(makeQuickStart());
    }
    if (state.showLaunchButton) {
        // Setup can always be finished: what a missing permission leaves
        // undone is said once, above the button.
        QStringList limits;
        // The microphone adds at most one line, with a missing device told apart from a missing
        // permission. No microphone and no accessibility together give two lines, and with both
        // granted there is no note.
        if (state.microphonePermission == SetupMicrophonePermission::noMicrophone) {
            limits << qs(SessionGuidance::Limits::withoutAnyMicrophone);
        } else if (state.microphonePermission != SetupMicrophonePermission::authorized) {
            limits << qs(SessionGuidance::Limits::withoutMicrophone);
        }
        if (!state.isAccessibilityTrusted) limits << qs(SessionGuidance::Limits::withoutPostedKeys);
        if (!limits.isEmpty()) {
            auto* note = text(limits.join(QLatin1Char('\n')), PageFont::subheadline(), box, true);
            note->setObjectName(QStringLiteral("setup_missing_permission_note"));
            column->addWidget(note);
        }
        // Tests whether the function was supplied, not what it returns; its answer is read when
        // the switch is set.
        if (loginItem_.isEnabled) {
            // The first run turned the login item on before this window
            // said a word of it: the switch says so, and takes it back.
            auto* line = new QHBoxLayout();
            auto* title = text(loginItemText(), PageFont::body(), box);
            auto* login = new QCheckBox(box);
            login->setObjectName(QStringLiteral("setup_launch_at_login"));
            login->setAccessibleName(loginItemText());
            // Set before the signal is connected, so showing the present value does not write it
            // back.
            login->setChecked(loginItem_.isEnabled());
            title->setBuddy(login);
            line->addWidget(title, 1);
            line->addWidget(login, 0, Qt::AlignVCenter);
            column->addLayout(line);
            connect(login, &QCheckBox::toggled, this, [this, login](bool on) {
                // Writes the wish, then reads the result back. If switching on does not take hold,
                // on is true and the value read is false, and the switch returns to off.
                if (loginItem_.setEnabled) loginItem_.setEnabled(on);
                // The switch shows what the desktop holds.
                const bool holds = loginItem_.isEnabled();
                if (holds != on) {
                    // Without the blocker, putting the switch back would emit toggled again and
                    // send a second request to the desktop.
                    const QSignalBlocker quiet(login);
                    login->setChecked(holds);
                }
            });
        }
        auto* start = prominentButton(QStringLiteral("Start Using Voxlet"), QStringLiteral("setup_start_button"), box);
        connect(start, &QPushButton::clicked, this, [this] { send(V::StartTapped{}); });
        column->addWidget(start);
    }
    return box;
}

// Lists the shortcuts in a panel. They come from the help client and not from the state, so a
// changed shortcut appears when the body is next rebuilt, not at the moment it changes.
QWidget* SetupView::makeQuickStart() {
    namespace Ids = Constants::Accessibility;
    // Read each time the quick start is shown.
    const auto descriptions = helpClient_.shortcutDescriptions ? helpClient_.shortcutDescriptions() : ShortcutDescriptions{};
    // A missing description reads "Not assigned" even when the taken flag is set; the note in
    // brackets is added only to a shortcut that exists.
    const auto shown = [](const std::optional<std::string>& description, bool taken) {
        QString text = QString::fromStdString(description.value_or(notAssigned));
        if (description && taken) text += QStringLiteral(" (") + QString::fromLatin1(hotKeyTakenText) + QLatin1Char(')');
        return text;
    };
    const QString listen = shown(descriptions.listen, descriptions.listenTaken);
    const QString read = shown(descriptions.read, descriptions.readTaken);
    auto* box = new QWidget();
    box->setObjectName(qs(Ids::quickStartIdentityHeader));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(text(QStringLiteral("Shortcuts"), SetupStyle::sectionTitleFont(), box));
    column->addWidget(text(QStringLiteral("Listen and Read use these shortcuts."), PageFont::subheadline(), box, true));
    auto* rows = new QWidget();
    auto* list = new QVBoxLayout(rows);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    list->addWidget(new SetupListRow(QStringLiteral("waveform"), SetupStyle::quickStartListen(), QStringLiteral("Listen"),
                                     listen + QStringLiteral(": dictate into the active field"),
                                     qs(Ids::quickStartListenCard)));
    // Dividers are added by hand between two rows, so the panel neither begins nor ends with a
    // line.
    list->addWidget(SetupListRow::divider(rows));
    list->addWidget(new SetupListRow(QStringLiteral("speaker.wave.2.fill"), SetupStyle::quickStartRead(),
                                     QStringLiteral("Read"), read + QStringLiteral(": hear selected text aloud"),
                                     qs(Ids::quickStartReadCard)));
    // The row may be null when there is nothing to offer. Its divider is added together with it,
    // so none is left hanging under the Read row.
    if (auto* desktopRow = DesktopShortcutsRow::makeIfOffered(desktopShortcuts_)) {
        list->addWidget(SetupListRow::divider(rows));
        list->addWidget(desktopRow);
    }
    // The panel takes over the rows, which were made without a parent.
    column->addWidget(SetupGroupedList::background(rows, box));
    return box;
}

} // namespace voxlet::app
