#pragma once

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>

namespace voxlet {
class Config;
}

namespace voxlet::app {

// Where the desktop binds the hot keys itself (GNOME on Wayland): a note and
// the button whose click writes them as the desktop's custom shortcuts (the
// only way they are written). Shown by the General page and the setup
// window.
class DesktopShortcutsRow final : public QWidget {
public:
    struct Actions {
        // Whether the desktop takes the hot keys as its shortcuts.
        std::function<bool()> offered;
        // Writes them; true once written.
        std::function<bool()> write;
    };

    // None where the desktop takes no shortcuts.
    static DesktopShortcutsRow* makeIfOffered(const Actions& actions, QWidget* parent = nullptr);
    // The live actions: the session's route and the pair stored in
    // `config`'s settings.
    static Actions live(std::shared_ptr<Config> config);

    QPushButton* button() const { return button_; }

private:
    DesktopShortcutsRow(Actions actions, QWidget* parent);

    Actions actions_;
    QPushButton* button_ = nullptr;
};

} // namespace voxlet::app
