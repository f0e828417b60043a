#pragma once

#include "Voxlet/Desktop/HotKey.hpp"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QTimer;

namespace voxlet::app {

// The recorder of one named global shortcut on the General page: it shows
// the stored shortcut as this desktop names it ("Super+5"); a click starts a
// recording, which ends at the first combination that records a shortcut
// (recordedHotKey), on Escape, or when the recorder loses the focus. While
// it records, the global grabs are released, so the combination reaches it
// even when it is a hot key already; they are taken again when it ends. A
// recorded shortcut is stored (and grabbed) at once.
//
// A combination another program grabs never reaches the recorder: only its
// modifiers do. When modifiers were pressed and no key followed them within
// a short time (or they were let go first), or a key came that is no
// shortcut, the notice says so and the recording goes on.
class HotKeyRecorder final : public QFrame {
public:
    struct Desktop {
        // The stored shortcut's description; none when none is stored.
        std::function<std::optional<std::string>()> description;
        // Stores the shortcut of this name (grabbed at once).
        std::function<void(HotKey)> store;
        // True when a recording starts, false when it ends.
        std::function<void(bool recording)> setRecording;
    };

    static QString recordingText() { return QStringLiteral("Press a shortcut"); }
    static QString unreachedText() {
        return QStringLiteral("That combination is taken by another program, or not a combination Voxlet can use.");
    }
    // How long modifiers held alone wait for their key.
    static constexpr int keyWaitMilliseconds = 1000;

    // `title` names the recorder for assistive technology ("Listen:").
    HotKeyRecorder(QString title, Desktop desktop, QWidget* parent = nullptr);
    ~HotKeyRecorder() override;

    bool isRecording() const { return recording_; }
    void startRecording();
    // The text shown: the description, or the prompt while recording.
    QLabel* valueLabel() const { return value_; }
    // The notice of a combination that did not reach the recorder, hidden
    // until one did not; the page places it (below the recorder's row).
    QLabel* noticeLabel() const { return notice_.data(); }

protected:
    // While recording every key is the recorder's, the window's Escape and
    // Ctrl+W too.
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void stopRecording();
    void showStored();
    void showUnreached();

    QString title_;
    Desktop desktop_;
    QLabel* value_ = nullptr;
    QPointer<QLabel> notice_;
    QTimer* keyWait_ = nullptr;
    bool recording_ = false;
    // Modifiers came while recording and no key has followed them yet.
    bool modifiersWaiting_ = false;
};

} // namespace voxlet::app
