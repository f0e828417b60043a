#pragma once

#include "Voxlet/Desktop/Wayland/PortalRequest.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app {

// One session of the desktop portal's GlobalShortcuts interface for the run:
// CreateSession, then BindShortcuts with each shortcut's description and
// preferred trigger (the desktop may ask the user, and binds what it
// chooses); Activated is a shortcut's press and Deactivated its release.
// What is bound is read back with ListShortcuts after the binding and
// followed through ShortcutsChanged. Each request has a bound (`callBound`);
// one that passes it is closed. A binding that answers no shortcut (Plasma
// 5.27 opens its settings instead), is refused or is not answered within its
// bound leaves the hot keys to the next road (`ended`), as does a session
// the desktop closes or a portal that leaves the bus; no session outlives
// that. Lives on the GUI thread; its callbacks run there.
class GlobalShortcutsPortal final : public QObject {
    Q_OBJECT
public:
    enum class State { idle, binding, bound, nothingBound, failed, closed };

    struct Shortcut {
        std::string id;
        std::string description;
        std::string preferredTrigger; // "LOGO+ALT+5"; empty leaves it to the desktop
    };
    struct Binding {
        std::string id;
        std::string triggerDescription; // as the desktop names what it bound
        bool operator==(const Binding&) const = default;
    };

    struct Options {
        QDBusConnection bus = QDBusConnection::sessionBus();
        std::function<void(const std::string& id)> pressed;
        std::function<void(const std::string& id)> released;
        // What the desktop binds now: after the binding, its reading back,
        // and each change the desktop reports.
        std::function<void(const std::vector<Binding>& bound)> boundChanged;
        // The session ended in another state than bound (nothing bound, a
        // failure or a bound passed, the desktop closed it, the portal left
        // the bus).
        std::function<void(State state)> ended;
        std::function<void(const std::string& line)> log;
        std::chrono::milliseconds callBound = Portal::callBound;
    };

    explicit GlobalShortcutsPortal(Options options, QObject* parent = nullptr);
    ~GlobalShortcutsPortal() override;

    // Opens the session and binds the shortcuts, unless a session is being
    // bound or is bound. GUI thread.
    void bind(std::vector<Shortcut> shortcuts);
    State state() const noexcept { return state_; }
    const std::vector<Binding>& bound() const noexcept { return bound_; }

    // The trigger of the shortcuts specification for a stored shortcut
    // (its modifier flags and key code): "LOGO+ALT+5"; none for a key the
    // program has no name for.
    static std::optional<std::string> preferredTrigger(std::uint64_t modifierFlags, std::uint16_t keyCode);

signals:
    void stateChanged();

private slots:
    // The portal's signals, whole (their shortcut lists are of a type of
    // the portal's own).
    void onActivated(const QDBusMessage& message);
    void onDeactivated(const QDBusMessage& message);
    void onShortcutsChanged(const QDBusMessage& message);
    void onSessionClosed(const QDBusMessage& message);
    void onPortalOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    // The program quits: the session is closed while the connection is
    // still there (a destructor may run after it went).
    void closeAtQuit();

private:
    void created(const QString& session, std::vector<Shortcut> shortcuts);
    void boundAnswer(const QVariantMap& results);
    void listShortcuts();
    void setBound(std::vector<Binding> bound);
    // Sends `method` with a fresh handle token; its reply goes to `answered`
    // unless the session ended first.
    void request(const QString& method, QList<QVariant> arguments, QVariantMap options,
                 std::function<void(const PortalRequest::Reply& reply)> answered);
    // Ends the session in `state`: closed at the portal where it still has
    // it (`sessionLives`), and forgotten.
    void end(State state, const std::string& why, bool sessionLives = true, bool portalRuns = true);
    void follow(bool on);
    QString nextToken();
    void log(const std::string& line) const;

    Options options_;
    State state_ = State::idle;
    QString session_;
    std::vector<Binding> bound_;
    QPointer<PortalRequest> pending_;
    // Answers of a session already ended are not heeded.
    unsigned generation_ = 0;
};

} // namespace voxlet::app
