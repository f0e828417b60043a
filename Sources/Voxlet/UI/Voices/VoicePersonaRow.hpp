#pragma once

#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Voices/VoicesFeature.hpp"

#include <QString>
#include <QWidget>

class QLabel;

namespace voxlet::app {

class SettingsRowButton;

// One voice on the Voices page: a row that selects the voice (its initial,
// its name with a check mark when chosen, and its persona's descriptor) and
// a round button that plays its sample, or stops it while it plays. Made
// from the state as it is now; the page makes the rows again when the state
// changes. The selection carries the identifier "settings_voice_row_" and
// the round button "settings_voice_preview_", each followed by the voice id.
class VoicePersonaRow final : public QWidget {
public:
    using VoicesStore = Store<VoicesFeature::State, VoicesFeature::Action>;

    VoicePersonaRow(VoicesStore store, VoiceInfo voice, QWidget* parent = nullptr);

    // Derived from the state and the voice.
    bool isSelected() const { return isSelected_; }
    bool isPreviewing() const { return isPreviewing_; }
    // "Name, descriptor, selected", as assistive technology reads the row.
    static QString accessibilityLabel(const VoiceInfo& voice, bool isSelected);

    SettingsRowButton* selectionButton() const { return selection_; }
    SettingsRowButton* previewButton() const { return preview_; }

private:
    VoicesStore store_;
    VoiceInfo voice_;
    bool isSelected_ = false;
    bool isPreviewing_ = false;
    SettingsRowButton* selection_ = nullptr;
    SettingsRowButton* preview_ = nullptr;
};

} // namespace voxlet::app
