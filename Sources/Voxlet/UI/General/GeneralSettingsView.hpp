#pragma once

#include "Voxlet/Desktop/HotKey.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/General/GeneralFeature.hpp"
#include "Voxlet/UI/General/DesktopShortcutsRow.hpp"

#include "Concurrency/Subscription.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QSlider;

namespace voxlet {
class Config;
}

namespace voxlet::app {
class FormSection;
class HotKeyRecorder;
class SessionRoutesState;
}

namespace voxlet::app {

// The General page of the settings window: launch at login, the two hot
// keys, the recording time-out, the default speaking speed, the voice
// quality, the text-preparation switches and the feedback and delivery
// options. A view of GeneralFeature's state: every bound control sends a
// binding action (a slider one per step it passes) and shows what the
// reducer keeps. Launch at login and the hot keys are not in that state;
// the desktop reads and keeps them (Desktop), the hot keys through their
// recorders.
class GeneralSettingsView final : public QWidget {
public:
    using GeneralStore = Store<GeneralFeature::State, GeneralFeature::Action>;

    // What the page asks of the desktop outside the store.
    struct Desktop {
        std::function<bool()> isLaunchAtLoginEnabled;
        // Returns whether the change was made.
        std::function<bool(bool enabled)> setLaunchAtLogin;
        // The stored shortcut of a named hot key ("listen", "readSelection")
        // as this desktop names it, with "(taken by another program)" when
        // another program holds it; none when none is stored.
        std::function<std::optional<std::string>(std::string_view name)> shortcutDescription;
        // Stores a recorded shortcut under the name, grabbed at once.
        std::function<void(std::string_view name, HotKey key)> storeShortcut;
        // True while a recorder records: the global grabs are released
        // until it is called with false.
        std::function<void(bool recording)> setRecordingShortcut;
        // Where the desktop binds the hot keys itself (GNOME on Wayland).
        DesktopShortcutsRow::Actions desktopShortcuts;

        // The autostart entry (none in a test run, as `config` says), and
        // the hot keys kept in `config`'s store and grabbed by the process's
        // registrar (when there is one). An empty Desktop reads and keeps
        // nothing.
        static Desktop live(std::shared_ptr<Config> config, std::shared_ptr<SessionRoutesState> routes = nullptr);
    };

    // "10s", "59s", "1m", "1m 30s", "10m": whole seconds, the fraction dropped.
    static QString formatTimeout(double seconds);

    GeneralSettingsView(GeneralStore store, Desktop desktop, QWidget* parent = nullptr);
    ~GeneralSettingsView() override;

    // The parts the page's tests look at.
    QSlider* timeoutSlider() const { return timeoutSlider_; }
    QLabel* timeoutValue() const { return timeoutValue_; }
    QSlider* speedSlider() const { return speedSlider_; }
    QLabel* speedLabel() const { return speedLabel_; }
    QWidget* qualityPicker() const { return qualityPicker_; }
    QLabel* qualityCaption() const { return qualityCaption_; }
    QWidget* positionPicker() const { return positionPicker_; }
    QCheckBox* launchAtLogin() const { return launchAtLogin_; }
    // The switch labelled `text`; null when there is none.
    QCheckBox* toggle(const QString& text) const;
    // The text shown for a named hot key's shortcut, and its recorder.
    QLabel* shortcutLabel(std::string_view name) const;
    HotKeyRecorder* shortcutRecorder(std::string_view name) const;

    // The row that writes the desktop's shortcuts; null where the desktop
    // takes none.
    DesktopShortcutsRow* desktopShortcutsRow() const { return desktopShortcutsRow_; }

private:
    // The page's sections, top to bottom, each made inside `form`.
    FormSection* buildApplicationSection(QWidget* form);
    FormSection* buildShortcutsSection(QWidget* form);
    FormSection* buildSpeechToTextSection(QWidget* form);
    FormSection* buildTextToSpeechSection(QWidget* form);
    FormSection* buildAlertsSection(QWidget* form);
    // A switch bound to a Boolean field of the state, with its caption.
    void addSwitch(FormSection& section, const QString& text, const QString& captionText,
                   bool GeneralFeature::State::*field);

    void render(const GeneralFeature::State& state);

    GeneralStore store_;
    Desktop desktop_;
    concurrency::Subscription subscription_;
    QCheckBox* launchAtLogin_ = nullptr;
    DesktopShortcutsRow* desktopShortcutsRow_ = nullptr;
    HotKeyRecorder* listenShortcut_ = nullptr;
    HotKeyRecorder* readShortcut_ = nullptr;
    QSlider* timeoutSlider_ = nullptr;
    QLabel* timeoutValue_ = nullptr;
    QSlider* speedSlider_ = nullptr;
    QLabel* speedLabel_ = nullptr;
    QWidget* qualityPicker_ = nullptr;
    QButtonGroup* qualityGroup_ = nullptr;
    QLabel* qualityCaption_ = nullptr;
    QWidget* positionPicker_ = nullptr;
    QButtonGroup* positionGroup_ = nullptr;
    struct BoundSwitch {
        QCheckBox* box;
        bool GeneralFeature::State::*field;
    };
    std::vector<BoundSwitch> switches_;
};

} // namespace voxlet::app
