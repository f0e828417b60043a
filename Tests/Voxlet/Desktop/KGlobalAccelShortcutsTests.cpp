// The hot keys as KDE's global shortcuts against a stand-in kglobalaccel on
// a private session bus: the actions registered under the program's
// component, a combination kglobalaccel already keeps winning over the
// program's, a recorded one replacing it, press and release answered per
// action, and a change made in the system settings read back.
#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/HotKeyReadings.hpp"
#include "Voxlet/Desktop/Wayland/KGlobalAccelShortcuts.hpp"
#include "Voxlet/Desktop/Wayland/KdeHotKeys.hpp"

#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/BusSuite.hpp"
#include "Support/TestEnvironment.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QThread>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// A key sequence as kglobalaccel sends it: a structure of four key codes.
struct KeySequence {
    QList<int> keys;
};
Q_DECLARE_METATYPE(KeySequence)
QDBusArgument& operator<<(QDBusArgument& argument, const KeySequence& sequence) {
    argument.beginStructure();
    argument << sequence.keys;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, KeySequence& sequence) {
    argument.beginStructure();
    argument >> sequence.keys;
    argument.endStructure();
    return argument;
}

namespace voxlet::app::test {

// kglobalaccel's interface as KWin serves it: actions by component, the
// keys it keeps for each, setShortcut's autoloading.
class StandInKGlobalAccel : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KGlobalAccel")
public:
    explicit StandInKGlobalAccel(QDBusConnection bus) : bus_(std::move(bus)) {}

    struct Set {
        QStringList actionId;
        QList<int> keys;
        uint flags;
    };
    std::vector<QStringList> registered() const {
        std::lock_guard lock(mutex_);
        return registered_;
    }
    std::vector<Set> sets() const {
        std::lock_guard lock(mutex_);
        return sets_;
    }
    // What the user set in the system settings earlier (kglobalshortcutsrc).
    void keep(const QString& action, int key) {
        std::lock_guard lock(mutex_);
        kept_[action] = {key};
    }

    void emitKey(const QString& component, const QString& action, bool pressed) {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/component/com_voxlet_Voxlet"),
                                                 QStringLiteral("org.kde.kglobalaccel.Component"),
                                                 pressed ? QStringLiteral("globalShortcutPressed")
                                                         : QStringLiteral("globalShortcutReleased"));
        signal << component << action << qlonglong(1234);
        bus_.send(signal);
    }
    // As KDE Frameworks 5.90 and later send it (the keys as key sequences,
    // a(ai)), or as earlier ones did (ai).
    bool sequences = true;
    void emitChanged(const QStringList& actionId, const QList<int>& keys) {
        auto signal = QDBusMessage::createSignal(
            QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
            sequences ? QStringLiteral("yourShortcutsChanged") : QStringLiteral("yourShortcutGotChanged"));
        signal << actionId;
        if (sequences) {
            qDBusRegisterMetaType<KeySequence>();
            qDBusRegisterMetaType<QList<KeySequence>>();
            QList<KeySequence> list;
            for (const int key : keys) list.push_back({{key, 0, 0, 0}});
            signal << QVariant::fromValue(list);
        } else {
            signal << QVariant::fromValue(keys);
        }
        bus_.send(signal);
    }

public slots:
    void doRegister(const QStringList& actionId) {
        std::lock_guard lock(mutex_);
        registered_.push_back(actionId);
    }
    QList<int> setShortcut(const QStringList& actionId, const QList<int>& keys, uint flags) {
        std::lock_guard lock(mutex_);
        sets_.push_back({actionId, keys, flags});
        auto& kept = kept_[actionId.value(1)];
        // Without NoAutoloading (4) the keys it keeps stand.
        if (kept.isEmpty() || (flags & 4)) kept = keys;
        return kept;
    }
    QDBusObjectPath getComponent(const QString& componentUnique) {
        return QDBusObjectPath(QStringLiteral("/component/") + QString(componentUnique).replace(QLatin1Char('.'), QLatin1Char('_')));
    }

private:
    QDBusConnection bus_;
    mutable std::mutex mutex_;
    std::vector<QStringList> registered_;
    std::vector<Set> sets_;
    std::map<QString, QList<int>> kept_;
};

namespace {

using namespace std::chrono_literals;
using namespace KeyCodeTable;

const HotKey superAlt5{key5, commandFlag | optionFlag};
const int metaAlt5 = Qt::META | Qt::ALT | Qt::Key_5;

class KdeShortcuts : public voxlet::test::BusSuite {
protected:
    static void SetUpTestSuite() { startBus("KGlobalAccelShortcutsTests", /*activatableServices*/ false); }

    void SetUp() override {
        const QString address = QString::fromStdString(bus()->address());
        serviceBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("stand-in kglobalaccel %1").arg(++connections)));
        clientBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("client %1").arg(connections)));
        serviceThread.start();
        service = std::make_unique<StandInKGlobalAccel>(*serviceBus);
        service->moveToThread(&serviceThread);
        ASSERT_TRUE(serviceBus->registerObject(QStringLiteral("/kglobalaccel"), service.get(),
                                               QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(serviceBus->registerService(QStringLiteral("org.kde.kglobalaccel")));
    }
    void TearDown() override {
        shortcuts.reset();
        serviceBus->unregisterService(QStringLiteral("org.kde.kglobalaccel"));
        serviceBus->unregisterObject(QStringLiteral("/kglobalaccel"));
        serviceThread.quit();
        serviceThread.wait();
        service.reset();
        QDBusConnection::disconnectFromBus(serviceBus->name());
        QDBusConnection::disconnectFromBus(clientBus->name());
    }

    KGlobalAccelShortcuts& make() {
        KGlobalAccelShortcuts::Options options;
        options.bus = *clientBus;
        options.key = [this](const std::string& name, bool pressed) { keys.emplace_back(name, pressed); };
        options.changed = [this](const std::string& name, std::optional<HotKey> key) { changes.emplace_back(name, key); };
        shortcuts = std::make_unique<KGlobalAccelShortcuts>(std::move(options));
        return *shortcuts;
    }

    static inline int connections = 0;
    std::unique_ptr<QDBusConnection> serviceBus, clientBus;
    QThread serviceThread;
    std::unique_ptr<StandInKGlobalAccel> service;
    std::unique_ptr<KGlobalAccelShortcuts> shortcuts;
    std::vector<std::pair<std::string, bool>> keys;
    std::vector<std::pair<std::string, std::optional<HotKey>>> changes;
};

TEST_F(KdeShortcuts, EachActionIsRegisteredUnderTheComponentAndAKeptCombinationWins) {
    // Read's combination was changed in the system settings before this start.
    service->keep(QStringLiteral("readSelection"), Qt::META | Qt::CTRL | Qt::Key_R);
    auto& kde = make();
    EXPECT_EQ(kde.bind("listen", "Listen", superAlt5), superAlt5);
    EXPECT_EQ(kde.bind("readSelection", "Read Selection", HotKey{key6, commandFlag | optionFlag}),
              (HotKey{15, commandFlag | controlFlag}))
        << "the system settings' combination is the one in force";
    const auto registered = service->registered();
    ASSERT_EQ(registered.size(), 2U);
    EXPECT_EQ(registered[0], (QStringList{"com.voxlet.Voxlet", "listen", "Voxlet", "Listen"}));
    EXPECT_EQ(registered[1], (QStringList{"com.voxlet.Voxlet", "readSelection", "Voxlet", "Read Selection"}));
    const auto sets = service->sets();
    ASSERT_EQ(sets.size(), 2U);
    EXPECT_EQ(sets[0].keys, QList<int>{metaAlt5});
    EXPECT_EQ(sets[0].flags, 2U) << "present, kept keys loaded";

    // A recorded shortcut replaces what kglobalaccel keeps.
    EXPECT_EQ(kde.replace("readSelection", HotKey{key6, commandFlag}), (HotKey{key6, commandFlag}));
    EXPECT_EQ(service->sets().back().flags, 6U);
    EXPECT_EQ(service->sets().back().keys, QList<int>{Qt::META | Qt::Key_6});
    EXPECT_FALSE(kde.replace("notBound", superAlt5)) << "only a bound action is set";
}

TEST_F(KdeShortcuts, PressAndReleaseReachTheirActionAndOtherComponentsAreIgnored) {
    auto& kde = make();
    ASSERT_TRUE(kde.bind("listen", "Listen", superAlt5));
    service->emitKey(QStringLiteral("com.voxlet.Voxlet"), QStringLiteral("listen"), true);
    service->emitKey(QStringLiteral("org.kde.spectacle"), QStringLiteral("listen"), true);
    service->emitKey(QStringLiteral("com.voxlet.Voxlet"), QStringLiteral("listen"), false);
    ASSERT_TRUE(pump([&] { return keys.size() >= 2; }));
    pump([] { return false; }, 200ms);
    EXPECT_EQ(keys, (std::vector<std::pair<std::string, bool>>{{"listen", true}, {"listen", false}}));
}

TEST_F(KdeShortcuts, AChangeInTheSystemSettingsIsReadBackInEitherFormOfTheSignal) {
    for (const bool sequences : {true, false}) {
        changes.clear();
        service->sequences = sequences;
        auto& kde = make();
        ASSERT_TRUE(kde.bind("listen", "Listen", superAlt5));
        const QStringList listen{"com.voxlet.Voxlet", "listen", "Voxlet", "Listen"};
        service->emitChanged(listen, {Qt::CTRL | Qt::ALT | Qt::Key_F5});
        service->emitChanged({"org.kde.kwin", "listen", "KWin", "Listen"}, {Qt::Key_F6});
        service->emitChanged(listen, {});
        ASSERT_TRUE(pump([&] { return changes.size() >= 2; })) << sequences;
        pump([] { return false; }, 200ms);
        ASSERT_EQ(changes.size(), 2U) << sequences;
        EXPECT_EQ(changes[0],
                  (std::pair<std::string, std::optional<HotKey>>{"listen", HotKey{96, controlFlag | optionFlag}}))
            << sequences;
        EXPECT_EQ(changes[1].second, std::nullopt) << "the shortcut was cleared";
    }
}

TEST_F(KdeShortcuts, WithoutKglobalaccelNothingIsBound) {
    serviceBus->unregisterService(QStringLiteral("org.kde.kglobalaccel"));
    EXPECT_FALSE(make().bind("listen", "Listen", superAlt5));
}

// The program's pair kept in kglobalaccel: what is in force is stored and
// read as bound by the desktop, a release publishes, a change from the
// system settings is stored, a recorded shortcut is set there.
TEST_F(KdeShortcuts, TheProgramsPairIsStoredAsKglobalaccelHasItAndFollowsItsChanges) {
    auto settings = SettingsStore::open(voxlet::test::freshFolder("kde-hot-keys") / "settings.json");
    settings->set(HotKey::settingsKey("listen"), superAlt5.storedText());
    service->keep(QStringLiteral("readSelection"), Qt::META | Qt::CTRL | Qt::Key_R);
    std::vector<std::string> released;
    {
        KdeHotKeys kde(*settings, [&](const std::string& name) { released.push_back(name); }, *clientBus);
        EXPECT_EQ(KdeHotKeys::current(), &kde);
        ASSERT_TRUE(kde.bind(HotKey{key5, commandFlag}, HotKey{key6, commandFlag}));
        EXPECT_EQ(service->sets().front().keys, QList<int>{metaAlt5}) << "the stored combination, not the default";
        EXPECT_EQ(HotKey::storedIn(*settings, "readSelection"), (HotKey{15, commandFlag | controlFlag}))
            << "the system settings' combination is stored";
        EXPECT_EQ(HotKeyReadings::shared().of("listen"), HotKeyReading::boundByDesktop);
        EXPECT_EQ(HotKeyReadings::shared().of("readSelection"), HotKeyReading::boundByDesktop);

        service->emitKey(QStringLiteral("com.voxlet.Voxlet"), QStringLiteral("listen"), true);
        service->emitKey(QStringLiteral("com.voxlet.Voxlet"), QStringLiteral("listen"), false);
        ASSERT_TRUE(pump([&] { return !released.empty(); }));
        EXPECT_EQ(released, std::vector<std::string>{"listen"}) << "one event, at the release";

        service->emitChanged({"com.voxlet.Voxlet", "listen", "Voxlet", "Listen"}, {Qt::META | Qt::Key_F5});
        ASSERT_TRUE(pump([&] { return HotKey::storedIn(*settings, "listen") == HotKey{96, commandFlag}; }));
        service->emitChanged({"com.voxlet.Voxlet", "readSelection", "Voxlet", "Read Selection"}, {});
        ASSERT_TRUE(pump([&] { return HotKeyReadings::shared().of("readSelection") == HotKeyReading::refused; }))
            << "no combination: pressing nothing reaches the program";

        kde.record("readSelection", HotKey{key6, commandFlag | shiftFlag});
        EXPECT_EQ(service->sets().back().keys, QList<int>{Qt::META | Qt::SHIFT | Qt::Key_6});
        EXPECT_EQ(HotKey::storedIn(*settings, "readSelection"), (HotKey{key6, commandFlag | shiftFlag}));
        EXPECT_EQ(HotKeyReadings::shared().of("readSelection"), HotKeyReading::boundByDesktop);
    }
    EXPECT_EQ(KdeHotKeys::current(), nullptr);
    EXPECT_FALSE(HotKeyReadings::shared().of("listen")) << "the readings go with it";
}

TEST(KdeShortcutKeys, HotKeysAndQtKeyCodesMapBothWays) {
    struct Case {
        HotKey key;
        int qt;
    };
    const std::vector<Case> cases{
        {superAlt5, metaAlt5},
        {{keyV, controlFlag | shiftFlag}, Qt::CTRL | Qt::SHIFT | Qt::Key_V},
        {{96, 0}, Qt::Key_F5},
        {{111, commandFlag}, Qt::META | Qt::Key_F12},
        {{36, optionFlag}, Qt::ALT | Qt::Key_Return},
        {{30, commandFlag}, Qt::META | Qt::Key_BracketRight},
        {{49, controlFlag}, Qt::CTRL | Qt::Key_Space},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KGlobalAccelShortcuts::qtKey(c.key), c.qt) << c.qt;
        EXPECT_EQ(KGlobalAccelShortcuts::hotKey(c.qt), c.key) << c.qt;
    }
    EXPECT_FALSE(KGlobalAccelShortcuts::qtKey(HotKey{10, commandFlag})) << "a key code without a symbol";
    EXPECT_FALSE(KGlobalAccelShortcuts::hotKey(Qt::META | Qt::Key_MediaPlay)) << "a key the settings cannot store";
}

} // namespace
} // namespace voxlet::app::test

#include "KGlobalAccelShortcutsTests.moc"
