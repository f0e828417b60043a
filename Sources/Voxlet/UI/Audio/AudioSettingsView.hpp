#pragma once

#include "Voxlet/Logic/Audio/AudioFeature.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"

#include "Concurrency/Subscription.hpp"
#include "VoxletCore/Foundation/PermissionGuidance.hpp"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace voxlet::app {

class DeviceRow;

// The Audio page of the settings window: which list shows (Output or Input),
// the devices of that list with the default one checked, and the ducking
// switch. A view of AudioFeature's state: the picker and the switch send
// bindings, a row sends the choice of its device, and showing and hiding the
// page send onAppear and onDisappear.
class AudioSettingsView final : public QWidget {
public:
    using AudioStore = Store<AudioFeature::State, AudioFeature::Action>;

    static constexpr int listMinimumHeight = 150;
    static constexpr int listMaximumHeight = 250;

    explicit AudioSettingsView(AudioStore store, QWidget* parent = nullptr);
    ~AudioSettingsView() override;

    // The parts the page's tests look at.
    QButtonGroup* devicePicker() const { return tabs_; }
    QWidget* deviceList() const;
    // The rows shown now, top to bottom.
    std::vector<DeviceRow*> rows() const;
    DeviceRow* row(std::uint32_t id) const;
    QCheckBox* duckingSwitch() const { return ducking_; }
    QStringList captionTexts() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

public:
    static constexpr const char* noMicrophoneText = PermissionGuidance::Microphone::notFound.data();
    QLabel* noMicrophoneLabel() const { return noMicrophone_; }

private:
    void render(const AudioFeature::State& state);
    void rebuildRows(const AudioFeature::State& state);

    AudioStore store_;
    concurrency::Subscription subscription_;
    QButtonGroup* tabs_ = nullptr;
    QScrollArea* list_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QCheckBox* ducking_ = nullptr;
    std::vector<QLabel*> captions_;
    std::vector<DeviceRow*> rows_;
    // "No microphone was found." in place of the Input list's rows.
    QLabel* noMicrophone_ = nullptr;
    // What the rows were last made from.
    bool built_ = false;
    int shownTab_ = 0;
    std::vector<AudioDevice> shownDevices_;
    std::uint32_t shownDefault_ = 0;
};

} // namespace voxlet::app
