#pragma once

#include "Voxlet/Desktop/HotKey.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app {

// The hot keys as KDE's global shortcuts (kglobalaccel, hosted by KWin on a
// Plasma session): each named hot key is an action of the program's
// component, so it is listed, and can be changed, in the system settings'
// Shortcuts page. kglobalaccel answers a key with globalShortcutPressed and
// globalShortcutReleased on the component; a change made in the system
// settings comes back as yourShortcutsChanged (yourShortcutGotChanged before
// KDE Frameworks 5.90). GUI thread (the bus's calls
// are short and answered by KWin).
class KGlobalAccelShortcuts final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* service = "org.kde.kglobalaccel";
    static constexpr const char* component = "com.voxlet.Voxlet";
    static constexpr const char* componentName = "Voxlet";

    struct Options {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // A named hot key went down (true) or up (false).
        std::function<void(const std::string& name, bool pressed)> key;
        // The system settings gave a named hot key another combination (none:
        // it has no key now, or one this program cannot store).
        std::function<void(const std::string& name, std::optional<HotKey> key)> changed;
    };

    explicit KGlobalAccelShortcuts(Options options);

    // Registers the named action and gives it `key`, unless kglobalaccel
    // already keeps one for it (set earlier, or in the system settings):
    // answers the combination in force, none when kglobalaccel keeps none
    // or does not answer.
    std::optional<HotKey> bind(const std::string& name, const std::string& friendlyName, const HotKey& key);
    // A recorded shortcut: replaces what kglobalaccel keeps; answers the
    // combination in force.
    std::optional<HotKey> replace(const std::string& name, const HotKey& key);

    // Takes back what the program registered: each of `names` unregistered
    // from the program's component, so the desktop keeps none of its
    // combinations (a reset, the data removal before an uninstall). True when
    // kglobalaccel answered for each; false where it does not run.
    static bool unregister(const std::vector<std::string>& names, QDBusConnection bus = QDBusConnection::sessionBus());

    // A hot key as a Qt key code with its modifiers (Super is Meta), as
    // kglobalaccel stores them; and back.
    static std::optional<int> qtKey(const HotKey& key);
    static std::optional<HotKey> hotKey(int qtKey);

private slots:
    void onPressed(const QString& componentUnique, const QString& actionUnique, qlonglong timestamp);
    void onReleased(const QString& componentUnique, const QString& actionUnique, qlonglong timestamp);
    void onChanged(const QStringList& actionId, const QList<int>& keys);
    // The same signal since KDE Frameworks 5.90: the keys as key sequences.
    void onSequencesChanged(const QDBusMessage& message);

private:
    std::optional<HotKey> setShortcut(const std::string& name, const HotKey& key, uint flags);
    void listen();

    Options options_;
    std::map<std::string, std::string> friendlyNames_;
    bool listening_ = false;
};

} // namespace voxlet::app
