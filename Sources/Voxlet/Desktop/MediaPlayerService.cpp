#include "Voxlet/Desktop/MediaPlayerService.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/VLog.hpp"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace voxlet::app {

namespace {

constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";

} // namespace

struct MediaPlayerService::Impl {
    QObject object;
    QString status = QStringLiteral("Stopped");
    double rate = Constants::Defaults::playSpeed;
    QVariantMap metadata;
    std::vector<std::function<void()>> pauseHandlers;
    bool published = false;
    bool publishFailed = false;
    int tracks = 0;

    void pauseRequested() {
        // A copy: a handler may add another.
        const auto handlers = pauseHandlers;
        for (const auto& handler : handlers) {
            if (handler) handler();
        }
    }

    void announce(const QVariantMap& changed) {
        if (!published) return;
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(objectPath),
                                                         QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        signal << QString::fromLatin1(playerInterface) << changed << QStringList();
        QDBusConnection::sessionBus().send(signal);
    }
};

// org.mpris.MediaPlayer2: who the player is. It cannot be raised or quit
// from outside.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    explicit MprisRootAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    bool canQuit() const { return false; }
    bool canRaise() const { return false; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Voxlet"); }
    // The installed application entry (share/applications/com.voxlet.Voxlet.desktop).
    QString desktopEntry() const { return QStringLiteral("com.voxlet.Voxlet"); }
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public slots:
    void Raise() {}
    void Quit() {}
};

// org.mpris.MediaPlayer2.Player: the reading as a track that can be paused
// and toggled, never started from outside.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanPlay READ no)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ no)
    Q_PROPERTY(bool CanControl READ yes)

public:
    MprisPlayerAdaptor(QObject* parent, MediaPlayerService::Impl* impl) : QDBusAbstractAdaptor(parent), impl_(impl) {}
    QString playbackStatus() const { return impl_->status; }
    double rate() const { return impl_->rate; }
    double minimumRate() const { return Constants::Audio::minPlaySpeed; }
    double maximumRate() const { return Constants::Audio::maxPlaySpeed; }
    QVariantMap metadata() const { return impl_->metadata; }
    double volume() const { return 1.0; }
    qlonglong position() const { return 0; }
    bool no() const { return false; }
    bool yes() const { return true; }

public slots:
    void Pause() { impl_->pauseRequested(); }
    void PlayPause() { impl_->pauseRequested(); }
    // Play is disabled: a reading starts only from the program.
    void Play() {}
    void Stop() {}
    void Next() {}
    void Previous() {}
    void Seek(qlonglong) {}
    void SetPosition(const QDBusObjectPath&, qlonglong) {}
    void OpenUri(const QString&) {}

signals:
    void Seeked(qlonglong position);

private:
    MediaPlayerService::Impl* impl_;
};

MediaPlayerService& MediaPlayerService::shared() {
    // Kept to the end of the process: the bus may still ask for properties.
    static auto* service = new MediaPlayerService();
    return *service;
}

MediaPlayerService::MediaPlayerService() : impl_(std::make_unique<Impl>()) {
    new MprisRootAdaptor(&impl_->object);
    new MprisPlayerAdaptor(&impl_->object, impl_.get());
}

MediaPlayerService::~MediaPlayerService() { withdraw(); }

void MediaPlayerService::withdraw() {
    if (!impl_->published) return;
    auto bus = QDBusConnection::sessionBus();
    bus.unregisterService(QString::fromLatin1(serviceName));
    bus.unregisterObject(QString::fromLatin1(objectPath));
    impl_->published = false;
}

bool MediaPlayerService::publish() {
    if (impl_->published) return true;
    if (impl_->publishFailed) return false;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        impl_->publishFailed = true;
        vlog(VLogLevel::warning, "MediaPlayerService: No session bus; media keys and Now Playing are off");
        return false;
    }
    if (!bus.registerObject(QString::fromLatin1(objectPath), &impl_->object, QDBusConnection::ExportAdaptors)) {
        impl_->publishFailed = true;
        vlog(VLogLevel::warning, "{}", "MediaPlayerService: Could not register " + std::string(objectPath));
        return false;
    }
    if (!bus.registerService(QString::fromLatin1(serviceName))) {
        bus.unregisterObject(QString::fromLatin1(objectPath));
        impl_->publishFailed = true;
        vlog(VLogLevel::warning, "{}", "MediaPlayerService: The name " + std::string(serviceName) + " is taken: " +
                                bus.lastError().message().toStdString());
        return false;
    }
    impl_->published = true;
    return true;
}

bool MediaPlayerService::isPublished() const { return impl_->published; }

void MediaPlayerService::setNowPlaying(const std::optional<std::string>& title, PlaybackStatus status) {
    QVariantMap changed;
    if (title) {
        // Each reading is its own track, so a desktop's player widget shows it.
        const auto track = QStringLiteral("/com/voxlet/Voxlet/track/%1").arg(++impl_->tracks);
        impl_->metadata = QVariantMap{{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(track))},
                                      {QStringLiteral("xesam:title"), QString::fromStdString(*title)},
                                      {QStringLiteral("xesam:artist"), QStringList{QStringLiteral("Voxlet")}}};
        changed.insert(QStringLiteral("Metadata"), impl_->metadata);
    }
    QString text;
    switch (status) {
    case PlaybackStatus::playing: text = QStringLiteral("Playing"); break;
    case PlaybackStatus::paused: text = QStringLiteral("Paused"); break;
    case PlaybackStatus::stopped: text = QStringLiteral("Stopped"); break;
    }
    if (text != impl_->status) {
        impl_->status = text;
        changed.insert(QStringLiteral("PlaybackStatus"), text);
    }
    // The player is on the bus only while something is read or paused; a
    // desktop then lists no idle Voxlet player.
    if (status != PlaybackStatus::stopped && !publish()) return;
    if (!changed.isEmpty()) impl_->announce(changed);
    if (status == PlaybackStatus::stopped) withdraw();
}

void MediaPlayerService::setRate(double rate) {
    rate = Constants::Audio::clampPlaySpeed(rate);
    if (rate == impl_->rate) return;
    impl_->rate = rate;
    impl_->announce(QVariantMap{{QStringLiteral("Rate"), rate}});
}

void MediaPlayerService::addPauseHandler(std::function<void()> handler) {
    impl_->pauseHandlers.push_back(std::move(handler));
}

} // namespace voxlet::app

#include "MediaPlayerService.moc"
