#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>

namespace voxlet::app {

// The desktop portal's service, its object and the interfaces every portal
// session shares.
namespace Portal {
inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
inline const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// How long a request waits for its answer: the RemoteDesktop consent dialog
// (Start) is the user's to answer; every other call is the portal's own.
inline constexpr std::chrono::milliseconds consentBound{120'000};
inline constexpr std::chrono::milliseconds callBound{3'000};

// A handle token no other request or session of this process has used:
// the portal names its objects by connection and token, so two owners on one
// connection (one replacing the other) must not meet on a path.
QString uniqueToken(const QString& prefix);
// The path the portal gives a request made with `token` by this connection.
QString requestPath(const QDBusConnection& bus, const QString& token);
// The path the portal gives a session made with `sessionToken` (its
// `session_handle_token`) by this connection: known before the answer, so a
// session whose answer never came can still be closed.
QString sessionPath(const QDBusConnection& bus, const QString& sessionToken);
// The session handle of a CreateSession's results (an object path, or its
// text from older portals).
QString sessionHandle(const QVariantMap& results);
// Closes the Session or Request at `objectPath`, without waiting unless
// `waitAtMost` is given (as the program quits, so the call is out before the
// connection goes); never starts a portal that is not running (the object
// went with it).
void close(const QDBusConnection& bus, const QString& objectPath, const QString& interface,
           std::chrono::milliseconds waitAtMost = std::chrono::milliseconds(0));
// How long a close waits as the program quits.
inline constexpr std::chrono::milliseconds quitCloseWait{200};
// "120 s", "0.3 s": a bound as the log names it.
QString describe(std::chrono::milliseconds bound);
} // namespace Portal

// One request to the desktop portal: the call goes out with the handle
// token in its options (the last argument), and its Request's Response is
// followed, subscribed before the call so an answer that comes before the
// method's reply is not missed. `answered` runs once on the GUI thread: the
// response (0 granted, 1 cancelled by the user, 2 ended otherwise) and its
// results; or, with response 2, an error text when the call itself failed or
// its bound passed unanswered (then its Request is closed, so a dialog it
// shows goes too). The request ends itself after the answer.
class PortalRequest final : public QObject {
    Q_OBJECT
public:
    struct Reply {
        std::uint32_t response = 2;
        QVariantMap results;
        QString error; // what the log says of a failed or unanswered call
        bool timedOut = false;
    };
    using Answer = std::function<void(const Reply& reply)>;

    static QPointer<PortalRequest> send(const QDBusConnection& bus, const QString& interface, const QString& method,
                                        QList<QVariant> arguments, QVariantMap options, const QString& token,
                                        std::chrono::milliseconds bound, Answer answered, QObject* parent);

    // Gives the request up unanswered: its Request is closed where the portal
    // still runs (`portalRuns`), and `answered` never runs.
    void withdraw(bool portalRuns = true);

private slots:
    void onResponse(uint response, const QVariantMap& results);

private:
    PortalRequest(QDBusConnection bus, QString method, QString path, Answer answered, QObject* parent);
    void answer(Reply reply);
    void stop();

    QDBusConnection bus_;
    QString method_;
    QString path_;
    Answer answered_;
    QTimer bound_;
    bool done_ = false;
};

} // namespace voxlet::app
