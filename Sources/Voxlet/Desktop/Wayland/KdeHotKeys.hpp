#pragma once

#include "Voxlet/Desktop/HotKey.hpp"
#include "Voxlet/Desktop/Wayland/KGlobalAccelShortcuts.hpp"

#include <functional>
#include <memory>
#include <string>

namespace voxlet {
class SettingsStore;
}

namespace voxlet::app {

// The program's two hot keys (Listen, Read Selection) kept in kglobalaccel
// on a Plasma session: bound at start with the stored pair, the combination
// kglobalaccel has in force stored in the settings and read as bound by the
// desktop (so the General page, the tray and Help show it), each release
// published, a change made in the system settings stored and shown the same
// way, and a recorded shortcut written there. GUI thread.
class KdeHotKeys {
public:
    using Released = std::function<void(const std::string& name)>;

    KdeHotKeys(SettingsStore& settings, Released released, QDBusConnection bus = QDBusConnection::sessionBus());
    ~KdeHotKeys();
    KdeHotKeys(const KdeHotKeys&) = delete;
    KdeHotKeys& operator=(const KdeHotKeys&) = delete;

    // The process's while it lives; null before and after.
    static KdeHotKeys* current();

    // Binds Listen and Read Selection with the stored combinations, else
    // `listenDefault` and `readDefault`; false when kglobalaccel took none.
    bool bind(const HotKey& listenDefault, const HotKey& readDefault);
    // A shortcut recorded in the program: stored, and set in kglobalaccel.
    void record(const std::string& name, const HotKey& key);

private:
    void store(const std::string& name, std::optional<HotKey> key);

    SettingsStore& settings_;
    std::unique_ptr<KGlobalAccelShortcuts> shortcuts_;
};

} // namespace voxlet::app
