#include "Scenarios.hpp"

#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Voices/VoicesFeature.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsRowButton.hpp"
#include "Voxlet/UI/Voices/VoicesSettingsView.hpp"

#include "VoxletCore/Models/VoiceCatalog.hpp"

#include <QCoreApplication>
#include <QEnterEvent>

namespace voxlet::tools {

namespace {

using namespace voxlet::app;

// The built-in catalogue and one voice of the user's own, with Chloe chosen
// and Liam's sample playing; the pointer rests on Maya's row.
std::unique_ptr<QWidget> voicesPage() {
    VoicesFeature::State state;
    state.selectedVoiceID = "F2";
    for (const auto& id : VoiceCatalog::builtinStyleIDs()) state.voices.emplace_back(id);
    state.voices.emplace_back("Narrator");
    state.previewVoiceID = "M3";
    state.isPreviewPlaying = true;
    Store<VoicesFeature::State, VoicesFeature::Action> store(std::move(state), reducer(VoicesFeature{}));
    auto page = std::make_unique<VoicesSettingsView>(store);
    page->setFixedSize(520, 880); // the gallery's page width
    for (auto* row : page->findChildren<SettingsRowButton*>()) row->setReduceMotion(true); // end states
    return page;
}

void hoverMaya(QWidget& root) {
    auto* row = root.findChild<SettingsRowButton*>(QStringLiteral("settings_voice_row_F4"));
    if (!row) return;
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), row->mapToGlobal(QPointF(4, 4)));
    QCoreApplication::sendEvent(row, &enter);
}

} // namespace

Scenario voicesPageScenario() {
    return {"voices-page",
            "The Voices page: the search field, the language, the voices by gender with Chloe chosen, Liam's "
            "sample playing and the pointer on Maya",
            voicesPage, hoverMaya};
}

} // namespace voxlet::tools
