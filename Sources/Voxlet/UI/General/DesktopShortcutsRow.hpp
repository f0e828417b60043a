#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace voxlet {
class Config;
}

namespace voxlet::app {

class SessionRoutesState;

// Where the desktop binds the hot keys itself: on GNOME (Wayland) a note and
// the button whose click writes them as the desktop's custom shortcuts (the
// only way they are written); on a wlroots compositor, which binds keys in
// its configuration only, the lines to add there and a button that copies
// them. Shown by the General page and the setup window.
class DesktopShortcutsRow final : public QWidget {
public:
    struct Actions {
        // Whether the desktop takes the hot keys as its shortcuts.
        std::function<bool()> offered;
        // Writes them; true once written.
        std::function<bool()> write;
        // The lines of the compositor's configuration that bind them; empty
        // where the compositor binds keys some other way.
        std::function<std::vector<std::string>()> configurationLines;
    };

    // None where the desktop takes no shortcuts and has no lines for them.
    static DesktopShortcutsRow* makeIfOffered(const Actions& actions, QWidget* parent = nullptr);
    // The live actions: the session's route and the pair stored in
    // `config`'s settings.
    // Over the session's routes (none: nothing offered).
    static Actions live(std::shared_ptr<Config> config, std::shared_ptr<SessionRoutesState> routes);

    QPushButton* button() const { return button_; }
    // The configuration lines shown (none on GNOME).
    QLabel* linesLabel() const { return lines_; }
    // Reads the lines again (after a recorded shortcut).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    DesktopShortcutsRow(Actions actions, std::vector<std::string> lines, QWidget* parent);
    void buildWriteButton();
    void buildLines(const std::vector<std::string>& lines);

    Actions actions_;
    QPushButton* button_ = nullptr;
    QLabel* lines_ = nullptr;
};

} // namespace voxlet::app
