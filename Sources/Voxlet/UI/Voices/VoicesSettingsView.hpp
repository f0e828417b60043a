#pragma once

#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Voices/VoicesFeature.hpp"

#include "Concurrency/Subscription.hpp"

#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace voxlet::app {

// The Voices page of the settings window: the search field, the page's
// header, the preferred speech language, and the catalogue grouped by gender
// with a row per voice (VoicePersonaRow). A view of VoicesFeature's state:
// typing and picking send binding actions, showing and hiding the page send
// onAppear and onDisappear, and the rows send the rest.
class VoicesSettingsView final : public QWidget {
public:
    using VoicesStore = Store<VoicesFeature::State, VoicesFeature::Action>;

    struct VoiceGroup {
        QString title;
        std::vector<VoiceInfo> voices;
        bool operator==(const VoiceGroup&) const = default;
    };
    // "Female", "Male" and "Other" (voices without a gender), in that order,
    // each in the catalogue's order; a group without voices is left out.
    static std::vector<VoiceGroup> groupedVoices(const std::vector<VoiceInfo>& voices);

    // What the page shows in place of the groups when there are none.
    static QString emptyCatalogueText(const std::string& searchQuery);

    explicit VoicesSettingsView(VoicesStore store, QWidget* parent = nullptr);
    ~VoicesSettingsView() override;

    QLineEdit* searchField() const { return search_; }
    QComboBox* languagePicker() const { return language_; }
    // The section titles shown now, top to bottom (the language section
    // first); the empty catalogue's section has none.
    QStringList sectionTitles() const;
    // The text shown in place of the groups; null while there are groups.
    QLabel* emptyLabel() const { return empty_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render(const VoicesFeature::State& state);
    void rebuildCatalogue(const VoicesFeature::State& state);

    VoicesStore store_;
    concurrency::Subscription subscription_;
    QLineEdit* search_ = nullptr;
    QComboBox* language_ = nullptr;
    QWidget* catalogue_ = nullptr;
    QVBoxLayout* catalogueLayout_ = nullptr;
    QLabel* empty_ = nullptr;
    QStringList titles_;
    // What the catalogue was last made from.
    std::vector<VoiceInfo> shownVoices_;
    std::string shownSelection_;
    std::optional<std::string> shownPreview_;
    bool shownPlaying_ = false;
    std::string shownQuery_;
    bool built_ = false;
};

} // namespace voxlet::app
