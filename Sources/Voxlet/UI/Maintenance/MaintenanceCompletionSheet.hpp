#pragma once

#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Maintenance/MaintenanceFeature.hpp"

#include "Concurrency/Subscription.hpp"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace voxlet::app {

// The window-modal sheet of a local-data removal, centred on the settings
// window it belongs to: in progress, stopped (with the reason and "Close"),
// stopped past the point of no return (with the reason and "Quit Voxlet"),
// or complete (with "Quit Voxlet", and for an uninstall "Get Support" and
// "Show in File Manager"). It refuses to close by itself (Escape, the
// window's close button); only its buttons move on. A dialog window with
// its title bar (no close button), as the program's confirmations are, so
// the page behind it never shows at its sides.
class MaintenanceCompletionSheet final : public QDialog {
public:
    using PageStore = Store<MaintenanceFeature::State, MaintenanceFeature::Action>;
    static constexpr int sheetWidth = 450;
    // Narrower than this the texts would wrap into a column.
    static constexpr int minimumSheetWidth = 320;

    explicit MaintenanceCompletionSheet(PageStore store, QWidget* parent = nullptr);

    // Lays the sheet out at `width` (clamped to minimumSheetWidth ..
    // sheetWidth), each text as tall as it wraps there, whatever the font.
    void fitToWidth(int width);

    // The parts, as tests look at them.
    QLabel* symbol() const { return symbol_; }
    QLabel* title() const { return title_; }
    QLabel* message() const { return message_; }
    QProgressBar* progress() const { return progress_; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render(const MaintenanceFeature::State& state);
    void centreOnWindow();

    int width_ = sheetWidth;

    PageStore store_;
    QLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* close_ = nullptr;
    QWidget* uninstallRow_ = nullptr;
    QPushButton* quit_ = nullptr;
    concurrency::Subscription subscription_;
};

} // namespace voxlet::app
