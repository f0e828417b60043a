/*
 * Shows the model's status as a dot followed by one row of controls for its kind: a waveform, a
 * spinner with a message, or the reading controls. The row is built from nothing for a kind, which
 * is remembered; later changes arrive from the model as bits and update only the parts they
 * concern, until a new kind calls for a new row. Clicks go to the model, which passes them on.
 * Pointers to parts that the current row lacks are null, and the updates depend on that.
 */
#include "Voxlet/UI/HUD/RecordingOverlayView.hpp"

#include "Voxlet/UI/AccessibilityHiding.hpp"
#include "Voxlet/UI/BundledIcon.hpp"
#include "Voxlet/UI/HUD/HUDControls.hpp"

#include "VoxletCore/Session/TTSSpeakingPolicy.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace voxlet::app {

namespace {

HUDAccent accentOf(HUDStatusKind kind) {
    switch (kind) {
    case HUDStatusKind::recording: return HUDAccent::listen;
    case HUDStatusKind::transcribing: return HUDAccent::work;
    case HUDStatusKind::reading: return HUDAccent::speak;
    }
    // Reached only by a value outside the enum. With no default case, a compiler can warn when a
    // new kind is not handled above.
    return HUDAccent::work;
}

HUDChrome::Style styleOf(HUDStatusKind kind) {
    HUDChrome::Style style;
    style.accent = accentOf(kind);
    return style;
}

// A container of the capsule: a row without margins, drawing nothing.
QWidget* row(int spacing, QHBoxLayout** layout, QWidget* parent = nullptr) {
    // The widget owns the layout, which is also handed out through `layout` for the caller to
    // fill.
    auto* widget = new QWidget(parent);
    *layout = new QHBoxLayout(widget);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return widget;
}

// The speed cluster's faint capsule behind its three parts.
class SpeedCluster final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The pen is 0.5 wide and centred on the outline, so a quarter on each side keeps the
        // whole stroke inside the widget. The radius of half the height below makes the ends
        // round.
        const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        painter.setPen(QPen(HUDChrome::primary(*this, 0.12), 0.5));
        painter.setBrush(HUDChrome::primary(*this, 0.08));
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
};

} // namespace

// The base class is set up before the members, so styleOf can still read `model`. Once it has been
// moved, only model_ may be used, as builtKind_ does.
RecordingOverlayView::RecordingOverlayView(std::shared_ptr<RecordingOverlayModel> model, QWidget* parent)
    : HUDChrome(styleOf(model->kind()), parent), model_(std::move(model)), builtKind_(model_->kind()) {
    setObjectName(QStringLiteral("recording_overlay"));
    dot_ = new HUDStatusDot(this);
    contentLayout()->addWidget(dot_, 0, Qt::AlignVCenter);
    build();
    // Observing starts after build, so no change can reach refresh before the row it updates
    // exists.
    subscription_ = model_->observe([this](unsigned changes) { refresh(changes); });
}

// Replaces the row with one for the model's current kind. The dot is not part of the row and
// stays.
void RecordingOverlayView::build() {
    if (controls_) {
        // deleteLater waits for the event loop, so a button of the old row whose handler is still
        // running is not destroyed under it. Hiding takes the row out of sight until then.
        controls_->hide();
        controls_->deleteLater();
    }
    // Each pointer is cleared because the new row sets only its own parts; one left over would
    // point into the row being deleted.
    waveform_ = nullptr;
    message_ = readingIcon_ = pausedLabel_ = speedValue_ = nullptr;
    voiceCluster_ = nullptr;
    playPause_ = nullptr;
    builtKind_ = model_->kind();
    // The style given to the constructor fits only the first kind, so a rebuild has to set the
    // accent again.
    setAccent(accentOf(builtKind_));

    std::weak_ptr<RecordingOverlayModel> weakModel = model_;
    // Wraps a command as a click handler. It holds the model weakly, and a click after the model
    // has gone does nothing.
    auto sender = [weakModel](HUDReadingCommand command) {
        return [weakModel, command] {
            if (auto model = weakModel.lock()) model->send(command);
        };
    };

    QHBoxLayout* layout = nullptr;
    switch (builtKind_) {
    case HUDStatusKind::recording: {
        controls_ = row(18, &layout);
        waveform_ = new HUDWaveform(controls_);
        waveform_->setLevels(model_->levels(), model_->captureReady());
        layout->addWidget(waveform_, 0, Qt::AlignVCenter);
        auto* cancel = new HUDSymbolButton(QStringLiteral("xmark"), QStringLiteral("hud_recording_cancel"),
                                           QStringLiteral("Cancel"), HUDSymbolButton::Shape::round, controls_);
        QObject::connect(cancel, &QAbstractButton::clicked, cancel, sender(HUDReadingCommand::cancel));
        layout->addWidget(cancel, 0, Qt::AlignVCenter);
        break;
    }
    case HUDStatusKind::transcribing: {
        controls_ = row(8, &layout);
        auto* spinner = new HUDActivitySpinner(controls_);
        // Decoration: the message beside it says what is going on.
        hideFromAccessibility(*spinner);
        layout->addWidget(spinner, 0, Qt::AlignVCenter);
        // Left empty here, since the full refresh at the end of build fills in the text.
        message_ = new QLabel(controls_);
        message_->setTextFormat(Qt::PlainText);
        layout->addWidget(message_, 0, Qt::AlignVCenter);
        auto* cancel = new HUDSymbolButton(QStringLiteral("xmark"), QStringLiteral("hud_transcribe_cancel"),
                                           QStringLiteral("Cancel"), HUDSymbolButton::Shape::round, controls_);
        QObject::connect(cancel, &QAbstractButton::clicked, cancel, sender(HUDReadingCommand::cancel));
        layout->addWidget(cancel, 0, Qt::AlignVCenter);
        break;
    }
    case HUDStatusKind::reading: {
        controls_ = row(8, &layout);
        readingIcon_ = new QLabel(controls_);
        readingIcon_->setFixedSize(17, 17);
        layout->addWidget(readingIcon_, 0, Qt::AlignVCenter);
        pausedLabel_ = new QLabel(QStringLiteral("Paused"), controls_);
        layout->addWidget(pausedLabel_, 0, Qt::AlignVCenter);
        voiceCluster_ = new HUDVoiceCluster(controls_);
        QObject::connect(voiceCluster_, &QAbstractButton::clicked, voiceCluster_, [weakModel] {
            if (auto model = weakModel.lock()) model->toggleVoiceMenu();
        });
        layout->addWidget(voiceCluster_, 0, Qt::AlignVCenter);

        auto* speed = new SpeedCluster(controls_);
        speed->setFixedHeight(26);
        auto* speedLayout = new QHBoxLayout(speed);
        speedLayout->setContentsMargins(5, 0, 5, 0);
        speedLayout->setSpacing(2);
        auto* slower = new HUDSymbolButton(QStringLiteral("minus"), QStringLiteral("hud_reading_speed_down"),
                                           QStringLiteral("Slower"), HUDSymbolButton::Shape::bare, speed);
        QObject::connect(slower, &QAbstractButton::clicked, slower, sender(HUDReadingCommand::speedDown));
        speedValue_ = new QLabel(speed);
        speedValue_->setObjectName(QStringLiteral("hud_reading_speed_value"));
        // Keeps the plus button in place as the speed label changes, as long as the text fits in
        // 40.
        speedValue_->setMinimumWidth(40);
        speedValue_->setAlignment(Qt::AlignCenter);
        speedValue_->setFont(HUDChrome::font(12, QFont::DemiBold));
        auto* faster = new HUDSymbolButton(QStringLiteral("plus"), QStringLiteral("hud_reading_speed_up"),
                                           QStringLiteral("Faster"), HUDSymbolButton::Shape::bare, speed);
        QObject::connect(faster, &QAbstractButton::clicked, faster, sender(HUDReadingCommand::speedUp));
        speedLayout->addWidget(slower);
        speedLayout->addWidget(speedValue_);
        speedLayout->addWidget(faster);
        layout->addWidget(speed, 0, Qt::AlignVCenter);

        playPause_ = new HUDSymbolButton(QStringLiteral("pause.fill"), QStringLiteral("hud_reading_pause"),
                                         QStringLiteral("Pause"), HUDSymbolButton::Shape::round, controls_);
        // The paused state is read at the click, so this one connection serves both faces of the
        // button, and refreshReading has only to change its symbol and names.
        QObject::connect(playPause_, &QAbstractButton::clicked, playPause_, [weakModel] {
            if (auto model = weakModel.lock()) {
                model->send(model->isPaused() ? HUDReadingCommand::resume : HUDReadingCommand::pause);
            }
        });
        layout->addWidget(playPause_, 0, Qt::AlignVCenter);
        auto* cancel = new HUDSymbolButton(QStringLiteral("xmark"), QStringLiteral("hud_reading_cancel"),
                                           QStringLiteral("Cancel"), HUDSymbolButton::Shape::round, controls_);
        // This button looks like the cancel of the other two kinds but sends stop.
        QObject::connect(cancel, &QAbstractButton::clicked, cancel, sender(HUDReadingCommand::stop));
        layout->addWidget(cancel, 0, Qt::AlignVCenter);
        break;
    }
    }
    // The row was made without a parent; adding it to the layout gives it one.
    contentLayout()->addWidget(controls_, 0, Qt::AlignVCenter);
    // With every bit set, each part takes its first value from the model. builtKind_ already
    // matches the model's kind, so this refresh does not lead back into build.
    refresh(~0u);
}

// While recording, the dot stays muted and without a glow until capture is ready, then takes the
// listening accent and glows. The other two kinds have a plain accent dot.
void RecordingOverlayView::refreshDot() {
    QColor glow(Qt::transparent);
    QColor fill;
    switch (model_->kind()) {
    case HUDStatusKind::recording:
        fill = model_->captureReady() ? accentColour(HUDAccent::listen) : secondary(*this, 0.45 / 0.55);
        if (model_->captureReady()) {
            glow = accentColour(HUDAccent::listen);
            glow.setAlphaF(0.45f);
        }
        break;
    case HUDStatusKind::transcribing: fill = accentColour(HUDAccent::work); break;
    case HUDStatusKind::reading: fill = accentColour(HUDAccent::speak); break;
    }
    dot_->setColours(fill, glow);
}

// Needs the reading row, because the parts used here are null in the others; refresh checks
// builtKind_ before calling.
void RecordingOverlayView::refreshReading() {
    const bool paused = model_->isPaused();
    const QString icon = paused ? QStringLiteral("pause.circle.fill") : QStringLiteral("speaker.wave.2.fill");
    readingIcon_->setPixmap(
        BundledIcon::pixmap(icon, QSize(17, 17), devicePixelRatioF(), accentColour(HUDAccent::speak)));
    // The name goes in before the measuring below, since it helps decide how wide the cluster
    // wants to be.
    voiceCluster_->setVoice(QString::fromStdString(model_->voiceName()), model_->isVoiceMenuExpanded());
    // "Paused" takes the voice's room, no less and no more: the capsule keeps
    // its width and the play button is where pause was.
    pausedLabel_->setMinimumWidth(0);
    voiceCluster_->setMinimumWidth(0);
    // With hints of 50 for "Paused" and 90 for the voice, both get a minimum of 90, so swapping
    // which one shows leaves the row as wide as it was.
    const int room = std::max(pausedLabel_->sizeHint().width(), voiceCluster_->sizeHint().width());
    pausedLabel_->setMinimumWidth(room);
    voiceCluster_->setMinimumWidth(room);
    pausedLabel_->setVisible(paused);
    voiceCluster_->setVisible(!paused);
    const QString speed = QString::fromStdString(TTSSpeakingPolicy::formatPlaySpeedLabel(model_->playSpeed()));
    speedValue_->setText(speed);
    speedValue_->setAccessibleName(QStringLiteral("Speaking rate ") + speed);
    if (paused) {
        playPause_->setSymbol(QStringLiteral("play.fill"));
        // The object name follows the state too, so looking the button up by name needs the one
        // that fits: resume while paused, pause otherwise.
        playPause_->setObjectName(QStringLiteral("hud_reading_resume"));
        playPause_->setAccessibleName(QStringLiteral("Resume"));
    } else {
        playPause_->setSymbol(QStringLiteral("pause.fill"));
        playPause_->setObjectName(QStringLiteral("hud_reading_pause"));
        playPause_->setAccessibleName(QStringLiteral("Pause"));
    }
}

// Takes a set of bits, so one call may carry several changes at once.
void RecordingOverlayView::refresh(unsigned changes) {
    // The kind comes first because the part pointers belong to the row of builtKind_. build ends
    // in a full refresh of its own, so returning here loses none of the other bits.
    if ((changes & RecordingOverlayModel::kindChanged) && model_->kind() != builtKind_) {
        build();
        return;
    }
    // A level update touches the waveform alone: no layout, no other paint.
    if (changes & (RecordingOverlayModel::levelsChanged | RecordingOverlayModel::captureReadyChanged)) {
        if (waveform_) waveform_->setLevels(model_->levels(), model_->captureReady());
    }
    if (changes & (RecordingOverlayModel::captureReadyChanged | RecordingOverlayModel::kindChanged)) refreshDot();
    // An equality and not a bit test: levels that arrive together with another change must still
    // reach the checks below.
    if (changes == RecordingOverlayModel::levelsChanged) return;
    // Only the transcribing row has a message label, so in the other kinds a new message changes
    // nothing here.
    if (message_ && (changes & RecordingOverlayModel::messageChanged)) {
        message_->setText(QString::fromStdString(model_->message()));
    }
    if (builtKind_ == HUDStatusKind::reading &&
        (changes & (RecordingOverlayModel::pausedChanged | RecordingOverlayModel::playSpeedChanged |
                    RecordingOverlayModel::voiceChanged | RecordingOverlayModel::voiceMenuChanged))) {
        refreshReading();
    }
}

} // namespace voxlet::app
