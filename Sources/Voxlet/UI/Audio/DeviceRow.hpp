#pragma once

#include "Voxlet/UI/SettingsWindow/SettingsRowButton.hpp"

#include "VoxletCore/Audio/AudioSystemProtocols.hpp"

#include <QString>

class QLabel;

namespace voxlet::app {

// One device in the Audio page's list: its name, a blue check mark when it
// is the default of the list shown, and its transport type in a column 80
// pixels wide; the whole row takes the click. Assistive technology reads it
// as a button named "Select " and the device's name, whose value is
// "Selected" or "Not selected" and which carries the selected state.
class DeviceRow final : public SettingsRowButton {
public:
    static constexpr int typeColumnWidth = 80;

    DeviceRow(const AudioDevice& device, bool isSelected, QWidget* parent = nullptr);

    const AudioDevice& device() const { return device_; }
    bool isSelected() const { return isSelected_; }
    QString accessibleValue() const;
    // The check mark; null when the row is not selected.
    QLabel* checkmark() const { return checkmark_; }

private:
    AudioDevice device_;
    bool isSelected_ = false;
    QLabel* checkmark_ = nullptr;
};

} // namespace voxlet::app
