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

// The Updates page: the version line with "Check Now", and the automatic
// checks' switch, whose caption says whether a release feed is set. The
// download switch is not shown: packages install updates here, so its
// setting (kept, with its key) has nothing to act on.
class UpdatesSettingsView final : public QScrollArea {
public:
    using PageStore = Store<UpdatesFeature::State, UpdatesFeature::Action>;

    static constexpr const char* purpose = "Manage how Voxlet checks for updates.";
    static constexpr const char* checksCaption = "Voxlet will check for updates once a week in the background.";
    static constexpr const char* noFeedCaption =
        "No release feed is set, so Voxlet does not check for updates. Your package manager keeps Voxlet up to date.";

    // `version`: this program's version (none or empty: "Unknown").
    explicit UpdatesSettingsView(PageStore store, QWidget* parent = nullptr);
    UpdatesSettingsView(PageStore store, std::optional<std::string> version, QWidget* parent = nullptr);

    QLabel* versionLabel() const { return version_; }
    QPushButton* checkNowButton() const { return checkNow_; }
    QCheckBox* checksSwitch() const { return checks_; }
    FormSection* automaticSection() const { return automatic_; }

private:
    void rebuildAutomatic(const UpdatesFeature::State& state);

    PageStore store_;
    QVBoxLayout* stack_ = nullptr;
    QLabel* version_ = nullptr;
    QPushButton* checkNow_ = nullptr;
    QCheckBox* checks_ = nullptr;
    FormSection* automatic_ = nullptr;
    UpdatesFeature::State shown_;
    concurrency::Subscription subscription_;
};

} // namespace voxlet::app
