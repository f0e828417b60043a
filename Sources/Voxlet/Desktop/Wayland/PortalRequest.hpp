#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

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

// The path the portal gives a request made with `token` by this connection.
QString requestPath(const QDBusConnection& bus, const QString& token);
// The session handle of a CreateSession's results (an object path, or its
// text from older portals).
QString sessionHandle(const QVariantMap& results);
} // namespace Portal

// One request to the desktop portal: the call goes out with the handle
// token in its options (the last argument), and its Request's Response is
// followed, subscribed before the call so no answer is missed. `answered`
// runs once on the GUI thread: the response (0 granted, 1 cancelled by the
// user, 2 ended otherwise) and its results, or an error text when the call
// itself failed. The request ends itself after the answer.
class PortalRequest final : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(std::uint32_t response, const QVariantMap& results, const QString& error)>;

    static void send(const QDBusConnection& bus, const QString& interface, const QString& method,
                     QList<QVariant> arguments, QVariantMap options, const QString& token, Answer answered,
                     QObject* parent);

private slots:
    void onResponse(uint response, const QVariantMap& results);

private:
    PortalRequest(QDBusConnection bus, QString path, Answer answered, QObject* parent);
    void answer(std::uint32_t response, const QVariantMap& results, const QString& error);

    QDBusConnection bus_;
    QString path_;
    Answer answered_;
    bool done_ = false;
};

} // namespace voxlet::app
