#pragma once

#include "Voxlet/Desktop/Wayland/PortalRequest.hpp"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QDBusServiceWatcher;

namespace voxlet::app {

// One keyboard session of the desktop portal's RemoteDesktop interface at a
// time: CreateSession, SelectDevices (the keyboard), Start (the desktop's own
// consent dialog, the only prompt), then key symbols pressed and released
// into the focused window. Each request has a bound (`consentBound` for
// Start, `callBound` for the others); one that passes it is closed. The
// user's no (response 1) stands for the run; an attempt that ended otherwise
// (response 2, a bound passed, a failed call) and a session that ended later
// (the desktop closed it, the portal left the bus) leave the consent
// `closed`: asked again at the next hot key. No session outlives its
// attempt: each one that did not end granted is closed where the portal
// still has it, and forgotten. Where the portal has restore tokens
// (version 2) the grant is kept across starts through `loadToken` and
// `saveToken`; a token is single use, so each one handed to the portal is
// replaced by what its Start returned (an empty one when none came). The
// session is closed as the program quits. Lives
// on the GUI thread; `consent`, `reason`, `attemptsEnded` and `pressKeysym`
// may be called from any thread.
class RemoteDesktopPortal final : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    enum class Consent { notAsked, asking, granted, refused, closed };

    struct Options {
        QDBusConnection bus = QDBusConnection::sessionBus();
        std::uint32_t portalVersion = 1;
        std::function<std::optional<std::string>()> loadToken;
        // An empty token: none is kept.
        std::function<void(const std::string& token)> saveToken;
        std::function<void(const std::string& line)> log;
        std::chrono::milliseconds consentBound = Portal::consentBound;
        std::chrono::milliseconds callBound = Portal::callBound;
    };

    explicit RemoteDesktopPortal(Options options, QObject* parent = nullptr);
    ~RemoteDesktopPortal() override;

    // Asks for the session unless it is granted, being asked, or was refused
    // in this run. GUI thread.
    // `portalVersion` is the interface's version as the session probe read
    // it (restore tokens from version 2).
    void open(std::uint32_t portalVersion);
    void open() { open(options_.portalVersion); }
    Consent consent() const noexcept { return consent_.load(); }
    // Why the consent is what it is, as the log said it ("the user
    // declined", "Start timed out after 120 s"); empty before any answer.
    std::string reason() const;
    // How many attempts have ended (granted or not) and how many sessions
    // ended after their grant: a waiter that saw this number before asking
    // knows its attempt is over once it grows, whatever the consent reads.
    std::uint64_t attemptsEnded() const noexcept { return ended_.load(); }
    // Presses (or releases) a key symbol in the granted session; false when
    // there is none.
    bool pressKeysym(std::uint32_t keysym, bool pressed);

    static constexpr std::uint32_t keyboardDevice = 1;
    // How long a key waits for the portal's answer.
    static constexpr int keyAnswerTimeoutMs = 500;
    // How the portal answers a request: 0 granted, 1 cancelled by the user,
    // 2 ended otherwise.
    enum Response : std::uint32_t { success = 0, cancelled = 1, other = 2 };

signals:
    // After each change of `consent` (GUI thread).
    void consentChanged();

private slots:
    void onSessionClosed(const QVariantMap& details);
    void onPortalOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    // The program quits: the session is closed while the connection is
    // still there (a destructor may run after it went).
    void closeAtQuit();

private:
    enum class Step { createSession, selectDevices, start };
    // Sends `method` of the attempt `attempt` with a fresh handle token and
    // hands its reply to `answered`.
    void request(Step step, const QString& method, QList<QVariant> arguments, QVariantMap options);
    void answered(Step step, std::uint64_t attempt, const PortalRequest::Reply& reply);
    // Ends the attempt or the session in `consent`; anything not granted
    // withdraws the request under way and closes the session, where the
    // portal still runs and still has it, and forgets them.
    void finish(Consent consent, const std::string& why, bool sessionLives = true, bool portalRuns = true);
    void keepToken(const std::string& token);
    void log(const std::string& line) const;

    Options options_;
    std::atomic<Consent> consent_{Consent::notAsked};
    std::atomic<std::uint64_t> ended_{0};
    mutable std::mutex mutex_;
    QString session_; // the session's object path, once asked for
    std::string reason_;
    QPointer<PortalRequest> pending_;
    std::uint64_t attempt_ = 0;
    bool tokenHanded_ = false; // a restore token went out in this attempt
    QDBusServiceWatcher* portalWatcher_ = nullptr;
};

} // namespace voxlet::app
