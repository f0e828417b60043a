#include "Scenarios.hpp"

#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Maintenance/MaintenanceFeature.hpp"
#include "Voxlet/UI/Maintenance/MaintenanceCompletionSheet.hpp"
#include "Voxlet/UI/Maintenance/MaintenanceSettingsView.hpp"

#include <QVBoxLayout>

namespace voxlet::tools {

namespace {

using namespace voxlet::app;
using Feature = MaintenanceFeature;
using Kind = Feature::DataRemovalKind;
using PageStore = Store<Feature::State, Feature::Action>;

constexpr int galleryWidth = 520;

std::unique_ptr<QWidget> maintenancePage() {
    Feature::State state;
    state.isDebugLoggingEnabled = true;
    auto page = std::make_unique<MaintenanceSettingsView>(PageStore(std::move(state), reducer(Feature{})));
    page->setFixedSize(galleryWidth, 760);
    return page;
}

// The sheet drawn inside a gallery-wide frame: in the program it is a
// window-modal dialog over the page.
std::function<std::unique_ptr<QWidget>()> sheetIn(std::optional<Kind> kind, bool inProgress,
                                                  std::optional<std::string> failure) {
    return [=] {
        Feature::State state;
        state.isCompletionPresented = true;
        state.completionKind = kind;
        state.isCleanupInProgress = inProgress;
        state.isCleanupComplete = !inProgress && !failure;
        state.cleanupFailureMessage = failure;
        auto frame = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(frame.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* sheet = new MaintenanceCompletionSheet(PageStore(std::move(state), reducer(Feature{})), frame.get());
        sheet->setWindowFlags(Qt::Widget);
        layout->addWidget(sheet, 0, Qt::AlignHCenter);
        frame->setFixedWidth(galleryWidth);
        frame->adjustSize();
        return frame;
    };
}

} // namespace

std::vector<Scenario> maintenanceScenarios() {
    return {
        {"maintenance-page", "The Maintenance page: the three removals, debug logging on and the log folder",
         maintenancePage, {}},
        {"maintenance-sheet-erasing", "A factory reset in progress", sheetIn(Kind::factoryReset, true, {}), {}},
        {"maintenance-sheet-removing", "An uninstall's removal in progress", sheetIn(Kind::uninstall, true, {}), {}},
        {"maintenance-sheet-stopped", "A removal refused by the folder guard, with its reason and Close",
         sheetIn(Kind::factoryReset, false,
                 std::string("Cleanup aborted: appSupportDir path looks suspicious: /home/user")),
         {}},
        {"maintenance-sheet-reset-complete", "A completed factory reset: only Quit Voxlet",
         sheetIn(Kind::factoryReset, false, {}), {}},
        {"maintenance-sheet-ready-to-uninstall",
         "A completed uninstall: Get Support, Show in File Manager and Quit Voxlet", sheetIn(Kind::uninstall, false, {}),
         {}},
    };
}

} // namespace voxlet::tools
