#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace voxlet::app {

// One keyboard session of the desktop portal's RemoteDesktop interface for
// the run: CreateSession, SelectDevices (the keyboard), Start (the desktop's
// own consent dialog, the only prompt), then key symbols pressed and released
// into the focused window. A refusal is not asked again in the run; a session
// the desktop closes may be opened again. Where the portal has restore tokens
// (version 2) the grant is kept across starts through `loadToken` and
// `saveToken`. Lives on the GUI thread; `consent` and `pressKeysym` may be
// called from any thread.
class RemoteDesktopPortal final : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    enum class Consent { notAsked, asking, granted, refused, closed };

    struct Options {
        QDBusConnection bus = QDBusConnection::sessionBus();
        std::uint32_t portalVersion = 1;
        std::function<std::optional<std::string>()> loadToken;
        std::function<void(const std::string& token)> saveToken;
        std::function<void(const std::string& line)> log;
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
    void consentChanged();

private slots:
    void onResponse(uint response, const QVariantMap& results);
    void onSessionClosed(const QVariantMap& details);

private:
    enum class Step { createSession, selectDevices, start };
    // Sends `method` with a fresh handle token and follows its Request's
    // Response (subscribed to before the call, so no answer is missed).
    void request(Step step, const QString& method, QList<QVariant> arguments, QVariantMap options);
    void finish(Consent consent, const std::string& why);
    void log(const std::string& line) const;

    Options options_;
    std::atomic<Consent> consent_{Consent::notAsked};
    mutable std::mutex mutex_;
    QString session_; // the session's object path, once created
    std::map<QString, Step> pending_;
    unsigned tokens_ = 0;
};

} // namespace voxlet::app
