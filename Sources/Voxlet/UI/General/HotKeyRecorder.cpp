/*
 * Turns a click and the key presses after it into a stored shortcut. `recording_` decides what the
 * handlers do: once startRecording sets it, a key goes through recordedHotKey, and a usable result
 * is handed to `desktop_.store` before stopRecording restores the stored text. `modifiersWaiting_`
 * and the one-shot `keyWait_` timer work as a pair to notice modifiers that no key followed. Where
 * `setRecording` is set, its true call is matched by one false call, from stopRecording or from
 * the destructor.
 */
#include "Voxlet/UI/General/HotKeyRecorder.hpp"

#include "Voxlet/Desktop/X11/RecordedHotKey.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>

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
    // A child of the recorder until the page lays it out below the row.
    notice_ = new QLabel(unreachedText(), this);
    notice_->setObjectName(QStringLiteral("settings_general_shortcut_notice"));
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    notice_->setFont(PageFont::caption());
    useSecondaryText(*notice_, palette());
    notice_->hide();
    keyWait_ = new QTimer(this);
    keyWait_->setSingleShot(true);
    keyWait_->setInterval(keyWaitMilliseconds);
    connect(keyWait_, &QTimer::timeout, this, [this] {
        if (recording_ && modifiersWaiting_) showUnreached();
    });
    showStored();
}

HotKeyRecorder::~HotKeyRecorder() {
    // A page closed mid-recording must not leave the hot keys released.
    if (recording_ && desktop_.setRecording) desktop_.setRecording(false);
}

namespace {

// Qt reports a modifier pressed alone as a key press of its own. These are the keys that begin a
// wait instead of going to recordedHotKey.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R: return true;
    default: return false;
    }
}

} // namespace

// `recording_` stays as it is, so the recorder goes on listening. Clearing the flag and the timer
// together makes one attempt count once: after a timeout, letting go of the modifiers no longer
// reports it again.
void HotKeyRecorder::showUnreached() {
    modifiersWaiting_ = false;
    keyWait_->stop();
    // The QPointer becomes null if the notice, once laid out elsewhere by the page, is deleted
    // before the recorder.
    if (notice_) notice_->show();
}

void HotKeyRecorder::showStored() {
    const auto description = desktop_.description ? desktop_.description() : std::nullopt;
    value_->setText(description ? QString::fromStdString(*description) : QString());
    // The keys in the text colour, as any field's value; only the prompt
    // while recording is lighter.
    usePrimaryText(*value_, palette());
    // With the title "Listen:" and the shortcut "Super+5" this reads "Listen: Super+5".
    value_->setAccessibleName(title_ + QStringLiteral(" ") + value_->text());
    setAccessibleName(value_->accessibleName());
}

void HotKeyRecorder::startRecording() {
    if (recording_) return;
    recording_ = true;
    modifiersWaiting_ = false;
    if (notice_) notice_->hide();
    // `recording_` is already true here, so if the callback leads to a focus loss, stopRecording
    // finds a recording to end.
    if (desktop_.setRecording) desktop_.setRecording(true);
    value_->setText(recordingText());
    useSecondaryText(*value_, palette());
    // Key events go to the focused widget, and focusOutEvent can end the recording only if the
    // recorder has a focus to lose.
    setFocus(Qt::MouseFocusReason);
}

void HotKeyRecorder::stopRecording() {
    if (!recording_) return;
    // Cleared before the callback runs, so a nested or later call, such as a focus loss after
    // Escape, returns at the guard above.
    recording_ = false;
    modifiersWaiting_ = false;
    keyWait_->stop();
    if (notice_) notice_->hide();
    if (desktop_.setRecording) desktop_.setRecording(false);
    showStored();
}

bool HotKeyRecorder::event(QEvent* event) {
    // Qt sends ShortcutOverride before it matches shortcuts. Accepting it makes the key arrive as
    // an ordinary key press instead of triggering the window's action.
    if (recording_ && event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QFrame::event(event);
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
    // Only a bare Escape cancels; the keypad flag is masked out because it is no held modifier.
    // Ctrl+Escape goes on to recordedHotKey.
    if (event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        stopRecording();
        return;
    }
    if (isModifierKey(event->key())) {
        // Its key may be held by another program's grab and never come.
        if (!event->isAutoRepeat()) {
            // Each new modifier restarts the wait: Ctrl, then Shift 600 ms later, leaves until
            // 1600 ms for the key. Auto-repeats are left out, as they would keep pushing the
            // timeout back.
            modifiersWaiting_ = true;
            keyWait_->start();
        }
        return;
    }
    modifiersWaiting_ = false;
    keyWait_->stop();
    const auto key = recordedHotKey(event->nativeScanCode(), event->key(), event->modifiers());
    if (!key) {
        // Nothing a hot key can be: say so, and keep listening.
        showUnreached();
        return;
    }
    // Stored before stopRecording, whose call to showStored asks for the description again and so
    // asks after the change.
    if (desktop_.store) desktop_.store(*key);
    stopRecording();
}

void HotKeyRecorder::keyReleaseEvent(QKeyEvent* event) {
    if (!recording_) {
        QFrame::keyReleaseEvent(event);
        return;
    }
    event->accept();
    // Modifiers let go with no key between: their key went elsewhere.
    if (isModifierKey(event->key()) && !event->isAutoRepeat() && modifiersWaiting_) showUnreached();
}

void HotKeyRecorder::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    stopRecording();
}

} // namespace voxlet::app
