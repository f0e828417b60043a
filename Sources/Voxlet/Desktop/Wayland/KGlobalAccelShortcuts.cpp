/*
 * Registers named hot keys with kglobalaccel over D-Bus and passes its key and change signals on
 * to the callbacks in the options. bind registers an action, subscribes to the component's key
 * signals and then sets the shortcut; replace goes straight to the last step and so needs an
 * earlier bind of the same name. The names bound so far are kept in `friendlyNames_`, which both
 * setting a shortcut and filtering change signals rely on. Hot keys cross the bus as Qt key codes,
 * converted by qtKey on the way out and hotKey on the way in.
 */
#include "Voxlet/Desktop/Wayland/KGlobalAccelShortcuts.hpp"

#include "Voxlet/Desktop/KeyCodeTable.hpp"

#include "VoxletCore/Foundation/VLog.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <X11/keysym.h>

#include <array>
#include <cctype>
#include <utility>

namespace voxlet::app {

namespace {

constexpr const char* path = "/kglobalaccel";
constexpr const char* interface = "org.kde.KGlobalAccel";
constexpr const char* componentInterface = "org.kde.kglobalaccel.Component";
// kglobalaccel's setShortcut flags: the action is present (its program runs),
// and the keys given are set rather than the ones it keeps.
constexpr uint setPresent = 2;
// bind sends 2 alone, so a stored combination wins; replace sends 2 | 4 = 6, so the given one
// does.
constexpr uint noAutoloading = 4;
// This bounds each blocking call, not a whole operation: a first bind makes up to three calls and
// can hold its thread for about six seconds.
constexpr int answerTimeoutMs = 2000;

// Used in both directions, so a flag added here is converted to Qt and back alike.
constexpr std::array<std::pair<std::uint64_t, int>, 4> modifiers = {{
    {KeyCodeTable::commandFlag, Qt::META},
    {KeyCodeTable::controlFlag, Qt::CTRL},
    {KeyCodeTable::optionFlag, Qt::ALT},
    {KeyCodeTable::shiftFlag, Qt::SHIFT},
}};

// The keys without a printable symbol, as Qt names them.
constexpr std::array<std::pair<std::uint32_t, int>, 25> specialKeys = {{
    {XK_Return, Qt::Key_Return}, {XK_Tab, Qt::Key_Tab},     {XK_BackSpace, Qt::Key_Backspace},
    {XK_Escape, Qt::Key_Escape}, {XK_Delete, Qt::Key_Delete}, {XK_Home, Qt::Key_Home},
    {XK_End, Qt::Key_End},       {XK_Page_Up, Qt::Key_PageUp}, {XK_Page_Down, Qt::Key_PageDown},
    {XK_Left, Qt::Key_Left},     {XK_Right, Qt::Key_Right},  {XK_Up, Qt::Key_Up},
    {XK_Down, Qt::Key_Down},     {XK_F1, Qt::Key_F1},        {XK_F2, Qt::Key_F2},
    {XK_F3, Qt::Key_F3},         {XK_F4, Qt::Key_F4},        {XK_F5, Qt::Key_F5},
    {XK_F6, Qt::Key_F6},         {XK_F7, Qt::Key_F7},        {XK_F8, Qt::Key_F8},
    {XK_F9, Qt::Key_F9},         {XK_F10, Qt::Key_F10},      {XK_F11, Qt::Key_F11},
    {XK_F12, Qt::Key_F12},
}};

// Symbols from 0x20 to 0x7e equal their ASCII codes, so the symbol of "a", 0x61, becomes 0x41,
// which is Qt::Key_A. A symbol outside both the table and that range gives none.
std::optional<int> qtKeyOfSymbol(std::uint32_t keysym) {
    for (const auto& [symbol, key] : specialKeys) {
        if (symbol == keysym) return key;
    }
    // Printable Latin-1 keys: Qt's code is the upper-case character.
    if (keysym >= 0x20 && keysym <= 0x7e) return std::toupper(static_cast<int>(keysym));
    return std::nullopt;
}

// kglobalaccel identifies an action by four strings in this order: component, action, and the
// display name of each. onChanged reads the first two by position.
QStringList actionId(const std::string& name, const std::string& friendlyName) {
    return {QString::fromLatin1(KGlobalAccelShortcuts::component), QString::fromStdString(name),
            QString::fromLatin1(KGlobalAccelShortcuts::componentName), QString::fromStdString(friendlyName)};
}

} // namespace

// These two signals come from the main object, which can be subscribed to before anything is
// registered; the key signals come from the component's object and wait for listen.
KGlobalAccelShortcuts::KGlobalAccelShortcuts(Options options) : options_(std::move(options)) {
    options_.bus.connect(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
                         QStringLiteral("yourShortcutGotChanged"), this, SLOT(onChanged(QStringList, QList<int>)));
    options_.bus.connect(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
                         QStringLiteral("yourShortcutsChanged"), this, SLOT(onSequencesChanged(QDBusMessage)));
}

// Super+Alt+5 becomes 0x35 | 0x10000000 | 0x08000000 = 0x18000035.
std::optional<int> KGlobalAccelShortcuts::qtKey(const HotKey& key) {
    const auto symbol = KeyCodeTable::keysym(key.keyCode);
    if (!symbol) return std::nullopt;
    auto code = qtKeyOfSymbol(*symbol);
    if (!code) return std::nullopt;
    for (const auto& [flag, modifier] : modifiers) {
        if (key.modifierFlags & flag) *code |= modifier;
    }
    return code;
}

// Undoes qtKey: 0x18000035 yields the Super and Alt flags, and the bare key 0x35 is then searched
// for. The search runs the forward conversion on each code, so the two directions cannot disagree;
// where several codes give the same Qt key, the lowest wins.
std::optional<HotKey> KGlobalAccelShortcuts::hotKey(int qtKey) {
    HotKey key;
    for (const auto& [flag, modifier] : modifiers) {
        if (qtKey & modifier) key.modifierFlags |= flag;
    }
    // The mask covers more than the four modifiers above, so another modifier bit, such as the
    // keypad's, is dropped rather than spoiling the comparison.
    const int bare = qtKey & ~static_cast<int>(Qt::KeyboardModifierMask);
    // The stored key codes are few: find the one that maps to this key.
    for (int code = 0; code < 128; ++code) {
        const auto symbol = KeyCodeTable::keysym(static_cast<std::uint16_t>(code));
        if (symbol && qtKeyOfSymbol(*symbol) == bare) {
            key.keyCode = static_cast<std::uint16_t>(code);
            return key;
        }
    }
    return std::nullopt;
}

// A name that fails does not stop the rest; it only turns the result false. An empty list gives
// true as long as the bus is connected.
bool KGlobalAccelShortcuts::unregister(const std::vector<std::string>& names, QDBusConnection bus) {
    if (!bus.isConnected()) return false;
    bool all = true;
    for (const auto& name : names) {
        auto call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                   QString::fromLatin1(interface), QStringLiteral("unregister"));
        call << QString::fromLatin1(component) << QString::fromStdString(name);
        const auto answer = bus.call(call, QDBus::Block, answerTimeoutMs);
        if (answer.type() != QDBusMessage::ReplyMessage) all = false;
    }
    return all;
}

std::optional<HotKey> KGlobalAccelShortcuts::bind(const std::string& name, const std::string& friendlyName,
                                                  const HotKey& key) {
    // Stored before any call, since setShortcut refuses a name it does not find here and onChanged
    // ignores one.
    friendlyNames_[name] = friendlyName;
    auto registered = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                     QString::fromLatin1(interface), QStringLiteral("doRegister"));
    registered << actionId(name, friendlyName);
    const auto answer = options_.bus.call(registered, QDBus::Block, answerTimeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        vlog(VLogLevel::warning, "HotKeys: kglobalaccel did not register {}: {}", name,
             answer.errorMessage().toStdString());
        return std::nullopt;
    }
    // Must follow doRegister: kglobalaccel has a component object to answer with only once the
    // component has an action.
    listen();
    // Without NoAutoloading kglobalaccel keeps a combination it already has
    // for the action and answers it.
    return setShortcut(name, key, setPresent);
}

std::optional<HotKey> KGlobalAccelShortcuts::replace(const std::string& name, const HotKey& key) {
    return setShortcut(name, key, setPresent | noAutoloading);
}

// The result is what kglobalaccel answers, which may differ from `key`. None can mean a key
// without a Qt code, a name never bound, a failed call, or an answer holding no key this program
// can store.
std::optional<HotKey> KGlobalAccelShortcuts::setShortcut(const std::string& name, const HotKey& key, uint flags) {
    const auto code = qtKey(key);
    const auto friendly = friendlyNames_.find(name);
    if (!code || friendly == friendlyNames_.end()) return std::nullopt;
    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                               QString::fromLatin1(interface), QStringLiteral("setShortcut"));
    call << actionId(name, friendly->second) << QVariant::fromValue(QList<int>{*code}) << flags;
    const QDBusReply<QList<int>> reply = options_.bus.call(call, QDBus::Block, answerTimeoutMs);
    if (!reply.isValid()) {
        vlog(VLogLevel::warning, "HotKeys: kglobalaccel did not set {}: {}", name, reply.error().message().toStdString());
        return std::nullopt;
    }
    // Zero stands for an empty slot, so an answer of {0, 0x18000035} gives Super+Alt+5. The first
    // code that is not zero decides, even if it converts to none.
    for (const int kept : reply.value()) {
        if (kept != 0) return hotKey(kept);
    }
    return std::nullopt;
}

// One subscription serves all the names, since the signals carry the action's name. If the
// component cannot be fetched, `listening_` stays false and the next bind tries again.
void KGlobalAccelShortcuts::listen() {
    if (listening_) return;
    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                               QString::fromLatin1(interface), QStringLiteral("getComponent"));
    call << QString::fromLatin1(component);
    const QDBusReply<QDBusObjectPath> reply = options_.bus.call(call, QDBus::Block, answerTimeoutMs);
    if (!reply.isValid()) return;
    const auto object = reply.value().path();
    const auto service = QString::fromLatin1(KGlobalAccelShortcuts::service);
    const auto on = QString::fromLatin1(componentInterface);
    listening_ = options_.bus.connect(service, object, on, QStringLiteral("globalShortcutPressed"), this,
                                      SLOT(onPressed(QString, QString, qlonglong))) &&
                 options_.bus.connect(service, object, on, QStringLiteral("globalShortcutReleased"), this,
                                      SLOT(onReleased(QString, QString, qlonglong)));
}

void KGlobalAccelShortcuts::onPressed(const QString& componentUnique, const QString& actionUnique, qlonglong) {
    if (componentUnique != QLatin1String(component) || !options_.key) return;
    options_.key(actionUnique.toStdString(), true);
}

void KGlobalAccelShortcuts::onReleased(const QString& componentUnique, const QString& actionUnique, qlonglong) {
    if (componentUnique != QLatin1String(component) || !options_.key) return;
    options_.key(actionUnique.toStdString(), false);
}

// Reports only names bound by this object. `changed` is called with none both when all the codes
// are zero and when the first other code has no stored counterpart.
void KGlobalAccelShortcuts::onChanged(const QStringList& actionId, const QList<int>& keys) {
    if (actionId.size() < 2 || actionId[0] != QLatin1String(component) || !options_.changed) return;
    const auto name = actionId[1].toStdString();
    if (!friendlyNames_.count(name)) return;
    std::optional<HotKey> key;
    for (const int code : keys) {
        if (code != 0) {
            key = hotKey(code);
            break;
        }
    }
    options_.changed(name, key);
}

void KGlobalAccelShortcuts::onSequencesChanged(const QDBusMessage& message) {
    const auto arguments = message.arguments();
    // Qt has no ready type for this nested list, so it arrives as an undecoded QDBusArgument;
    // anything else is ignored.
    if (arguments.size() < 2 || !arguments[1].canConvert<QDBusArgument>()) return;
    // a(ai): each key sequence a structure of up to four key codes; a
    // shortcut is the first code of its first sequence.
    const auto sequences = arguments[1].value<QDBusArgument>();
    QList<int> firsts;
    // `sequences` has to be const: QDBusArgument overloads these begin and end calls, and the
    // const ones read while the others write.
    sequences.beginArray();
    while (!sequences.atEnd()) {
        QList<int> codes;
        sequences.beginStructure();
        sequences >> codes;
        sequences.endStructure();
        if (!codes.isEmpty()) firsts.push_back(codes.front());
    }
    sequences.endArray();
    // Sequences {{0x18000035, 0, 0, 0}, {0x41, 0, 0, 0}} arrive here as {0x18000035, 0x41}, the
    // flat form of the older signal, so onChanged applies the same checks to both.
    onChanged(arguments[0].toStringList(), firsts);
}

} // namespace voxlet::app
