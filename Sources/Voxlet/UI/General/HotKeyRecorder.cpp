#include "Voxlet/UI/General/HotKeyRecorder.hpp"

#include "Voxlet/Desktop/X11/RecordedHotKey.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

namespace voxlet::app {

HotKeyRecorder::HotKeyRecorder(QString title, Desktop desktop, QWidget* parent)
    : QFrame(parent), title_(std::move(title)), desktop_(std::move(desktop)) {
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Click, then press the new shortcut"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(8, 3, 8, 3);
    value_ = new QLabel(this);
    value_->setTextFormat(Qt::PlainText);
    value_->setFont(PageFont::body());
    value_->setMinimumWidth(90);
    value_->setAlignment(Qt::AlignCenter);
    line->addWidget(value_);
    showStored();
}

HotKeyRecorder::~HotKeyRecorder() {
    // A page closed mid-recording must not leave the hot keys released.
    if (recording_ && desktop_.setRecording) desktop_.setRecording(false);
}

void HotKeyRecorder::showStored() {
    const auto description = desktop_.description ? desktop_.description() : std::nullopt;
    value_->setText(description ? QString::fromStdString(*description) : QString());
    // The keys in the text colour, as any field's value; only the prompt
    // while recording is lighter.
    usePrimaryText(*value_, palette());
    value_->setAccessibleName(title_ + QStringLiteral(" ") + value_->text());
    setAccessibleName(value_->accessibleName());
}

void HotKeyRecorder::startRecording() {
    if (recording_) return;
    recording_ = true;
    if (desktop_.setRecording) desktop_.setRecording(true);
    value_->setText(recordingText());
    useSecondaryText(*value_, palette());
    setFocus(Qt::MouseFocusReason);
}

void HotKeyRecorder::stopRecording() {
    if (!recording_) return;
    recording_ = false;
    if (desktop_.setRecording) desktop_.setRecording(false);
    showStored();
}

void HotKeyRecorder::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (recording_) {
            stopRecording();
        } else {
            startRecording();
        }
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void HotKeyRecorder::keyPressEvent(QKeyEvent* event) {
    if (!recording_) {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) {
            startRecording();
            return;
        }
        QFrame::keyPressEvent(event);
        return;
    }
    event->accept();
    if (event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        stopRecording();
        return;
    }
    const auto key = recordedHotKey(event->nativeScanCode(), event->key(), event->modifiers());
    if (!key) return; // a modifier on its own, or nothing a hot key can be: keep listening
    if (desktop_.store) desktop_.store(*key);
    stopRecording();
}

void HotKeyRecorder::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    stopRecording();
}

} // namespace voxlet::app
