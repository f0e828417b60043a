#pragma once

#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Maintenance/MaintenanceFeature.hpp"

#include "Concurrency/Subscription.hpp"

#include <QPointer>
#include <QScrollArea>

#include <functional>

class QCheckBox;
class QMessageBox;

namespace voxlet::app {

class MaintenanceCompletionSheet;

// The Maintenance page: the header, the form (settings reset, factory reset,
// uninstall preparation, troubleshooting), the three confirmations and the
// removal's sheet. The form is disabled while a removal runs and after it
// has completed.
class MaintenanceSettingsView final : public QScrollArea {
public:
    using PageStore = Store<MaintenanceFeature::State, MaintenanceFeature::Action>;

    // The confirmations' symbol and their least width.
    static constexpr int confirmationSymbolSide = 48;
    static constexpr int confirmationMinimumWidth = 420;

    explicit MaintenanceSettingsView(PageStore store, QWidget* parent = nullptr);

    QWidget* form() const { return form_; }
    // The confirmation or the sheet shown now; null when none is.
    QMessageBox* confirmation() const;
    MaintenanceCompletionSheet* sheet() const;

private:
    struct Confirmation {
        bool MaintenanceFeature::State::*flag;
        const char* objectName;
        const char* title;
        const char* confirm;
        const char* message;
        MaintenanceFeature::ViewAction confirmed;
        std::function<MaintenanceFeature::Action(bool)> bind;
    };
    void render(const MaintenanceFeature::State& state);
    void present(const Confirmation& confirmation);

    PageStore store_;
    QWidget* form_ = nullptr;
    QCheckBox* debugLogging_ = nullptr;
    QPointer<QMessageBox> confirmation_;
    const Confirmation* presented_ = nullptr;
    QPointer<MaintenanceCompletionSheet> sheet_;
    concurrency::Subscription subscription_;
};

} // namespace voxlet::app
