#pragma once

#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Models/ModelsFeature.hpp"
#include "Voxlet/Logic/Models/ModelsRowPresentation.hpp"

#include "VoxletCore/Models/CoreMLAvailability.hpp"

#include "Concurrency/Subscription.hpp"

#include <QString>
#include <QWidget>

#include <map>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPropertyAnimation;
class QVBoxLayout;

namespace voxlet::app {

class ModelRowButton;

// The Models page of the settings window: the Parakeet row, the Whisper
// sizes (the main ones, then "More sizes"), and the Whisper settings. Every
// row follows the page's state by the row rules; every intent goes to
// ModelsFeature as an action or a binding. Showing the page sends onAppear,
// hiding it onDisappear. Widgets carry the page's identifiers as object
// names.
class ModelsSettingsView final : public QWidget {
public:
    using ModelsStore = Store<ModelsFeature::State, ModelsFeature::Action>;

    static constexpr int heightAnimationMilliseconds = 320;
    static constexpr const char* purpose =
        "Choose the model that transcribes your recordings. Everything runs on this computer.";

    explicit ModelsSettingsView(ModelsStore store,
                                CoreMLAvailability::Predicate coreMLAvailable = CoreMLAvailability::systemPredicate(),
                                QWidget* parent = nullptr);
    ~ModelsSettingsView() override;

    // The row under the pointer, by its identifier; a row's exit clears it
    // only while it still names that row.
    const std::optional<QString>& hoveredRowID() const { return hoveredRowID_; }
    void rowHoverChanged(const QString& rowID, bool entered);
    bool showsMoreSizes() const { return showMoreSizes_; }
    void setShowMoreSizes(bool show);
    // For fixtures and tests; the program reads ReduceMotion.
    void setReduceMotion(bool reduceMotion) { reduceMotion_ = reduceMotion; }
    bool isAnimatingHeight() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct DownloadingRow {
        QProgressBar* bar = nullptr;
        QLabel* detail = nullptr;
    };

    void stateChanged();
    std::string signature(const ModelsRowPresentation& rows) const;
    void rebuild(const ModelsRowPresentation& rows);
    void refresh(const ModelsRowPresentation& rows);
    QWidget* makeRow(const ModelsRowPresentation& rows, const TranscriptionSelection& selection);
    QWidget* makeSettingsSection();
    void addModelRow(class FormSection& section, const ModelsRowPresentation& rows,
                     const TranscriptionSelection& selection);
    void fillRow(ModelRowButton& row, const ModelsRowPresentation& rows, const TranscriptionSelection& selection) const;
    void select(const TranscriptionSelection& selection);
    QColor toneColor(ModelsRowTone tone) const;
    void animateHeight(int from);

    ModelsStore store_;
    CoreMLAvailability::Predicate coreMLAvailable_;
    concurrency::Subscription observation_;
    QVBoxLayout* bodyLayout_ = nullptr;
    QWidget* body_ = nullptr;
    QWidget* sections_ = nullptr;
    QPropertyAnimation* heightAnimation_ = nullptr;
    std::map<std::string, ModelRowButton*> selectionRows_;
    std::map<std::string, DownloadingRow> downloadingRows_;
    ModelRowButton* moreSizesRow_ = nullptr;
    std::string signature_;
    std::string animatedKey_;
    std::optional<QString> hoveredRowID_;
    bool showMoreSizes_ = false;
    bool reduceMotion_ = false;
};

} // namespace voxlet::app
