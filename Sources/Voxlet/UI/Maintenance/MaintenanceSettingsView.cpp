/*
 * Builds a settings page for resetting preferences, erasing local data and preparing an uninstall,
 * and mirrors a store's state in it. Clicks only send actions to the store; no data is reset or
 * erased here. State changes come back through the subscription to render, which enables the form,
 * sets the checkbox, and opens or closes the dialogs that the state's flags ask for. The answer to
 * a confirmation goes to the store as one more action, so the flags decide what is on screen.
 */
#include "Voxlet/UI/Maintenance/MaintenanceSettingsView.hpp"

#include "Voxlet/UI/BundledIcon.hpp"
#include "Voxlet/UI/SettingsWindow/FormSection.hpp"
#include "Voxlet/UI/SystemColor.hpp"
#include "Voxlet/UI/Maintenance/MaintenanceCompletionSheet.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsPageHeader.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>


namespace voxlet::app {

namespace {

using F = MaintenanceFeature;
using VA = F::ViewAction;
using State = F::State;

// The detail text of every page's rows: its size and secondary colour.
QLabel* secondaryText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(PageFont::subheadline());
    useSecondaryText(*label);
    return label;
}


} // namespace

// Lays the page out once; later changes touch only the widgets kept in members. The first render
// comes near the end because it uses form_ and debugLogging_, and the subscription after it takes
// care of later changes.
MaintenanceSettingsView::MaintenanceSettingsView(PageStore store, QWidget* parent)
    : QScrollArea(parent), store_(std::move(store)) {
    setObjectName(QStringLiteral("settings_page_maintenance_scroll"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget();
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(20, 16, 20, 24);
    stack->setSpacing(16);
    stack->addWidget(new SettingsPageHeader(
        SettingsTab::maintenance,
        QStringLiteral("Reset preferences, erase local data, or prepare to uninstall. Your package manager removes Voxlet itself.")));

    // Holds the sections but not the page header, so disabling it in render blocks the controls
    // and leaves the header as it is.
    form_ = new QWidget(page);
    form_->setObjectName(QStringLiteral("settings_maintenance_form"));
    auto* sections = new QVBoxLayout(form_);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(16);

    // Makes the click handler for one action. The handler holds its own copies of the store handle
    // and the action, because it runs long after the constructor's locals are gone.
    auto send = [store = store_](VA action) { return [store, action] { store.send(F::view(action)); }; };
    struct Action {
        const char* header;
        const char* description;
        const char* label;
        bool destructive;
        VA sends;
        const char* identifier;
    };
    // The order here is the order of the sections on the page. These are the "tapped" actions; the
    // "confirmed" ones are sent from the dialogs described in render.
    const Action actions[] = {
        {"Reset Settings", "Restores hotkeys and preferences to their defaults. Downloaded models are kept.",
         "Reset to Default Settings", false, VA::resetSettingsTapped, "settings_maintenance_reset_settings"},
        {"Factory Reset",
         "Deletes downloaded models, the history, the logs, settings, and the launch-at-login entry. Afterwards you quit "
         "Voxlet; the next launch starts first-time setup. Voxlet stays installed.",
         "Erase All Data…", true, VA::factoryResetTapped, "settings_maintenance_factory_reset"},
        {"Uninstall",
         "Removing Voxlet with your package manager leaves models, the history and settings in your home folder. This "
         "erases that data, then asks the file manager to show Voxlet. Remove Voxlet with your package manager.",
         "Remove Data & Show in File Manager…", true, VA::uninstallTapped, "settings_maintenance_uninstall"},
    };
    for (const auto& action : actions) {
        auto* section = new FormSection(QString::fromUtf8(action.header), form_);
        auto* row = new QWidget(section);
        auto* column = new QVBoxLayout(row);
        column->setSpacing(8);
        column->addWidget(secondaryText(QString::fromUtf8(action.description), row));
        // A button reads "&" as its mnemonic mark; "&&" shows one.
        auto* button = new QPushButton(QString::fromUtf8(action.label).replace('&', QStringLiteral("&&")), row);
        button->setObjectName(QString::fromUtf8(action.identifier));
        // A screen reader gets the label without the ellipsis and with a single "&", since the
        // doubling above matters only for drawing the button: "Remove Data & Show in File
        // Manager…" is announced as "Remove Data & Show in File Manager".
        button->setAccessibleName(QString(QString::fromUtf8(action.label)).remove(QChar(0x2026)));
        button->setAccessibleDescription(QString::fromUtf8(action.description));
        if (action.destructive) {
            QPalette palette = button->palette();
            palette.setColor(QPalette::ButtonText, QColor(0xd7, 0x26, 0x1e));
            button->setPalette(palette);
        }
        connect(button, &QPushButton::clicked, this, send(action.sends));
        column->addSpacing(4);
        column->addWidget(button);
        section->addRow(row);
        sections->addWidget(section);
    }

    auto* troubleshooting = new FormSection(QStringLiteral("Troubleshooting"), form_);
    debugLogging_ = new QCheckBox(troubleshooting);
    debugLogging_->setObjectName(QStringLiteral("settings_maintenance_debug_logging"));
    debugLogging_->setAccessibleName(QStringLiteral("Enable Debug Logging"));
    connect(debugLogging_, &QCheckBox::toggled, this, [store = store_](bool on) {
        // Sends only a real difference from the store, so a toggle that merely matches the current
        // state does not echo back as an action.
        if (store.state().isDebugLoggingEnabled != on) store.send(F::bindDebugLogging(on));
    });
    troubleshooting->addRow(QStringLiteral("Enable Debug Logging"),
                            QStringLiteral("When enabled, detailed logs & recorded audio files are written to the "
                                           "application data folder for troubleshooting."),
                            debugLogging_);
    auto* openLogs = new QPushButton(QStringLiteral("Open Log Folder"), troubleshooting);
    openLogs->setObjectName(QStringLiteral("settings_maintenance_open_log_folder"));
    connect(openLogs, &QPushButton::clicked, this, send(VA::openLogFolderTapped));
    troubleshooting->addRow(QStringLiteral("Log Folder"), QString(), openLogs);
    sections->addWidget(troubleshooting);

    stack->addWidget(form_);
    stack->addStretch(1);
    // The scroll area takes ownership of the page, which was created without a parent.
    setWidget(page);

    render(store_.state());
    subscription_ = store_.observe([this](const State& state) { render(state); });
}

QMessageBox* MaintenanceSettingsView::confirmation() const { return confirmation_.data(); }

MaintenanceCompletionSheet* MaintenanceSettingsView::sheet() const { return sheet_.data(); }

// Brings the widgets in line with the state. It compares before it acts, so calling it again with
// an unchanged state opens no second dialog and sends nothing.
void MaintenanceSettingsView::render(const State& state) {
    // A needed restart locks the form as well, not only a running or completed cleanup.
    form_->setEnabled(!state.isCleanupInProgress && !state.isCleanupComplete && !state.isRestartNeeded);
    if (debugLogging_->isChecked() != state.isDebugLoggingEnabled) {
        // Without the blocker, setChecked would emit toggled and run the handler that talks to the
        // store, although the change came from there.
        const QSignalBlocker quiet(debugLogging_);
        debugLogging_->setChecked(state.isDebugLoggingEnabled);
    }

    // Static, because presented_ and the dialog's handler keep pointers to these entries after
    // render returns, and because entries are told apart by their address.
    static const Confirmation confirmations[] = {
        {&State::isResetConfirmationPresented, "settings_maintenance_confirm_factory_reset", "Erase all local data?",
         "Erase All Data",
         "This permanently deletes downloaded models, the history, the logs and settings. Afterwards you quit Voxlet; "
         "the next launch starts first-time setup. Voxlet itself stays installed.",
         VA::factoryResetConfirmed, &F::bindResetConfirmation},
        {&State::isResetSettingsConfirmationPresented, "settings_maintenance_confirm_reset_settings",
         "Reset all settings?", "Reset to Defaults",
         "This restores preferences to their defaults. Voxlet may need a restart for every change to apply.",
         VA::resetSettingsConfirmed, &F::bindResetSettingsConfirmation},
        {&State::isUninstallConfirmationPresented, "settings_maintenance_confirm_uninstall",
         "Remove data and show in the file manager?", "Remove Data & Show in File Manager",
         "This deletes models, the history and settings, then asks the file manager to show Voxlet. Remove Voxlet "
         "with your package manager.",
         VA::uninstallConfirmed, &F::bindUninstallConfirmation},
    };
    // The first entry whose flag is set wins, so at most one confirmation is wanted. If the
    // factory reset and uninstall flags were both set, the factory reset would be shown.
    const Confirmation* wanted = nullptr;
    for (const auto& confirmation : confirmations) {
        if (state.*confirmation.flag) {
            wanted = &confirmation;
            break;
        }
    }
    // The open dialog is no longer the wanted one. Both members are cleared and the box is
    // disconnected before it closes; otherwise its finished signal would be taken for the user's
    // answer. With presented_ null, the next step can open another confirmation in the same pass.
    if (presented_ != wanted && confirmation_) {
        presented_ = nullptr;
        auto* box = confirmation_.data();
        confirmation_ = nullptr;
        box->disconnect(this);
        box->close();
        box->deleteLater();
    }
    if (wanted != nullptr && presented_ != wanted) present(*wanted);

    // The sheet follows its flag in both directions, and sheet_ being set prevents a second one
    // while the flag stays true.
    if (state.isCompletionPresented && !sheet_) {
        sheet_ = new MaintenanceCompletionSheet(store_, this);
        sheet_->open();
    } else if (!state.isCompletionPresented && sheet_) {
        auto* sheet = sheet_.data();
        sheet_ = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }
}

// Opens one confirmation and returns at once; the answer arrives later through finished. The
// caller has already dismissed any other box.
void MaintenanceSettingsView::present(const Confirmation& confirmation) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromUtf8(confirmation.title),
                                QString::fromUtf8(confirmation.title), QMessageBox::NoButton, this);
    box->setObjectName(QString::fromUtf8(confirmation.objectName));
    box->setInformativeText(QString::fromUtf8(confirmation.message));
    // The program's own warning symbol, not the style's stock icon, and room
    // for the message to read as lines rather than a narrow column.
    box->setIconPixmap(BundledIcon::pixmap(QStringLiteral("exclamationmark.triangle.fill"),
                                           QSize(confirmationSymbolSide, confirmationSymbolSide), devicePixelRatioF(),
                                           SystemColor::orange()));
    // QMessageBox picks its own width, so a fixed spacer in a new last row, spanning all columns,
    // holds the grid at least 420 pixels wide. If the layout is not a grid, the box simply keeps
    // its natural width.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        grid->addItem(new QSpacerItem(confirmationMinimumWidth, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box->setWindowModality(Qt::WindowModal);
    auto* confirm = box->addButton(QString::fromUtf8(confirmation.confirm).replace('&', QStringLiteral("&&")),
                                   QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("settings_maintenance_confirm"));
    auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("settings_maintenance_cancel"));
    // Return and Escape both land on Cancel, so confirming takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Recorded before the box opens, so that a render in the meantime finds it and does not
    // present the same confirmation twice.
    confirmation_ = box;
    presented_ = &confirmation;
    const auto* shown = &confirmation;
    connect(box, &QMessageBox::finished, this, [this, box, confirm, shown] {
        // Only the box on record may answer; one that has been replaced is ignored.
        if (confirmation_ != box) return;
        // Cleared before sending, because the send may lead straight back into render, which would
        // otherwise find this finished box still on record and try to close it.
        confirmation_ = nullptr;
        presented_ = nullptr;
        box->deleteLater();
        // Confirming closes the dialog in the reducer; anything else is the
        // binding setting the flag back.
        if (box->clickedButton() == confirm) {
            // The table entry supplies the action, so the same handler serves all three
            // confirmations.
            store_.send(F::view(shown->confirmed));
        } else {
            // Cancel, Escape and closing the window all end here, because none of them leaves the
            // confirm button as the clicked one.
            store_.send(shown->bind(false));
        }
    });
    box->open();
}

} // namespace voxlet::app
