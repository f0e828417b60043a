#pragma once

#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Updates/UpdatesFeature.hpp"

#include "Concurrency/Subscription.hpp"

#include <QScrollArea>
#include <QString>

#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace voxlet::app {

class FormSection;

// The Updates page: the version line with "Check Now", and the two
// automatic switches; the download switch shows only while automatic checks
// are on.
class UpdatesSettingsView final : public QScrollArea {
public:
    using PageStore = Store<UpdatesFeature::State, UpdatesFeature::Action>;

    static constexpr const char* purpose = "Manage how Voxlet checks for and installs updates.";
    static constexpr const char* checksCaption = "Voxlet will check for updates once a week in the background.";
    static constexpr const char* downloadsCaption = "Voxlet reports new versions; your package manager installs them.";

    // `version`: this program's version (none or empty: "Unknown").
    explicit UpdatesSettingsView(PageStore store, QWidget* parent = nullptr);
    UpdatesSettingsView(PageStore store, std::optional<std::string> version, QWidget* parent = nullptr);

    QLabel* versionLabel() const { return version_; }
    QPushButton* checkNowButton() const { return checkNow_; }
    QCheckBox* checksSwitch() const { return checks_; }
    // Null while automatic checks are off.
    QCheckBox* downloadsSwitch() const { return downloads_; }
    FormSection* automaticSection() const { return automatic_; }

private:
    void rebuildAutomatic(const UpdatesFeature::State& state);

    PageStore store_;
    QVBoxLayout* stack_ = nullptr;
    QLabel* version_ = nullptr;
    QPushButton* checkNow_ = nullptr;
    QCheckBox* checks_ = nullptr;
    QCheckBox* downloads_ = nullptr;
    FormSection* automatic_ = nullptr;
    UpdatesFeature::State shown_;
    concurrency::Subscription subscription_;
};

} // namespace voxlet::app
