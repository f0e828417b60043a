// The notices of a session without an overlay, against a stand-in of the
// desktop's notification service on a private session bus: a notice is sent
// with its message and time on screen, the next replaces it, and the status
// displays send nothing.
#include "Voxlet/App/NotificationHUDService.hpp"

#include "VoxletCore/Foundation/HUDPresentation.hpp"

#include "../Logic/Lifecycle/ClientTestSupport.hpp"
#include "Support/BusSuite.hpp"

#include "Concurrency/MainActor.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <vector>

namespace voxlet::app::test {

// One Notify call as the service received it.
struct ReceivedNotice {
    QString appName;
    uint replaces = 0;
    QString appIcon;
    QString summary;
    QString body;
    int timeout = 0;
    QVariantMap hints;
};

// The notification service's Notify method: it keeps each call and answers
// a new id for it.
class StandInNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<ReceivedNotice> notices;

public slots:
    uint Notify(const QString& appName, uint replaces, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int timeout) {
        notices.push_back({appName, replaces, appIcon, summary, body, timeout, hints});
        return static_cast<uint>(notices.size()) + 40;
    }
};

class NotificationHUD : public voxlet::test::BusSuite {
protected:
    static void SetUpTestSuite() { startBus("NotificationHUDServiceTests", false); }
};

TEST_F(NotificationHUD, EachNoticeReplacesTheOneBeforeAndStatusDisplaysSendNothing) {
    auto main = concurrency::MainActor::installManual();
    auto service = QDBusConnection::connectToBus(QString::fromStdString(bus()->address()),
                                                 QStringLiteral("stand-in notifications"));
    StandInNotifications notifications;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

    RecordedLog log;
    NotificationHUDService hud(log.client());
    hud.show(HUDEvent::recordingStarted);
    hud.show(HUDEvent::deviceChanged, std::string("USB Microphone"));
    ASSERT_TRUE(pump([&] { return notifications.notices.size() == 1; }));
    pump([] { return false; }, std::chrono::milliseconds(100));
    hud.show(HUDEvent::copiedToClipboard);
    ASSERT_TRUE(pump([&] { return notifications.notices.size() == 2; }));

    const auto changed = HUDPresentation::make(HUDEvent::deviceChanged, "USB Microphone");
    const auto copied = HUDPresentation::make(HUDEvent::copiedToClipboard);
    EXPECT_EQ(notifications.notices[0].replaces, 0u);
    EXPECT_EQ(notifications.notices[0].summary, QStringLiteral("Voxlet"));
    EXPECT_EQ(notifications.notices[0].body.toStdString(), changed.message);
    EXPECT_EQ(notifications.notices[0].timeout, static_cast<int>(changed.duration * 1000));
    // The desktop finds the application's entry and icon by their name.
    for (const auto& notice : notifications.notices) {
        EXPECT_EQ(notice.appName, QStringLiteral("Voxlet"));
        EXPECT_EQ(notice.appIcon, QStringLiteral("com.voxlet.Voxlet"));
        EXPECT_EQ(notice.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("com.voxlet.Voxlet"));
    }
    EXPECT_EQ(notifications.notices[1].replaces, 41u);
    EXPECT_EQ(notifications.notices[1].body.toStdString(), copied.message);
    EXPECT_TRUE(log.contains("INFO LoggingHUDService: recordingStarted"));
    EXPECT_TRUE(log.contains("INFO LoggingHUDService: deviceChanged (USB Microphone)"));

    service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("stand-in notifications"));
}

} // namespace voxlet::app::test

#include "NotificationHUDServiceTests.moc"
