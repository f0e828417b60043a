#pragma once

#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Help/HelpFeature.hpp"

#include "Concurrency/Subscription.hpp"

#include <QScrollArea>
#include <QString>

#include <functional>

class QHBoxLayout;

class QLabel;

namespace voxlet::app {

class SettingsRowButton;

// The Help page: its header with the version line, the two hot keys as
// keycaps, the user guide and support links and the way to the Permissions
// page. A view of HelpFeature's state; appearing sends onAppear (the hot
// keys are read again), each row sends its tap.
class HelpSettingsView final : public QScrollArea {
public:
    using PageStore = Store<HelpFeature::State, HelpFeature::Action>;

    static constexpr const char* purpose = "Shortcuts, the user guide, and support.";
    static constexpr const char* externalHint = "Opens in your browser";
    static constexpr const char* internalHint = "Switches to the Permissions tab";

    enum class Destination { external, internal };

    explicit HelpSettingsView(PageStore store, QWidget* parent = nullptr);

    // A hot key's description as keycaps; "Not assigned" (caption font,
    // secondary colour) when it parses to none.
    static QWidget* hotkeyKeycaps(const QString& shortcut, QWidget* parent = nullptr);

    // The rows, as the page's tests reach them.
    QWidget* listenRow() const { return listenRow_; }
    QWidget* readRow() const { return readRow_; }
    SettingsRowButton* navigationRow(const QString& identifier) const;
    // The trailing content of the two hot-key rows.
    QWidget* listenKeycaps() const { return listenKeycaps_; }
    QWidget* readKeycaps() const { return readKeycaps_; }
    // "taken by another program" before the keycaps, shown while another
    // program holds that combination.
    QLabel* listenTakenNote() const { return listenTaken_; }
    QLabel* readTakenNote() const { return readTaken_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render(const HelpFeature::State& state);
    SettingsRowButton* makeNavigationRow(const QString& icon, const QColor& iconColor, const QString& title,
                                         const QString& detail, Destination destination, const QString& identifier,
                                         std::function<void()> action);

    PageStore store_;
    QWidget* listenRow_ = nullptr;
    QWidget* readRow_ = nullptr;
    QHBoxLayout* listenTrailing_ = nullptr;
    QHBoxLayout* readTrailing_ = nullptr;
    QWidget* listenKeycaps_ = nullptr;
    QWidget* readKeycaps_ = nullptr;
    QString shownListen_;
    QString shownRead_;
    QLabel* listenTaken_ = nullptr;
    QLabel* readTaken_ = nullptr;
    concurrency::Subscription subscription_;
};

} // namespace voxlet::app
