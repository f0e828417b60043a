// First: the store fixture names gtest's `testing` before the fault recorder
// declares a namespace of that name inside ours.
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/SessionGuidance.hpp"
#include "VoxletCore/Models/ModelSourceChoice.hpp"
#include "VoxletCore/Models/ModelStoreFixture.hpp"
#include "VoxletCore/Models/PublisherHost.hpp"

// The setup window end to end: SetupView in a window sized by its metrics,
// the real setup reducer over the real model store on the loopback host and
// the live permission client on the harness's desktop and sound server, with
// "forcesetup" among the launch arguments.
#include "Voxlet/Logic/Composable/ContinuousClockKey.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Dependencies/AppLifecycleClient.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/LaunchArgumentsClient.hpp"
#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"
#include "Voxlet/Logic/Dependencies/PermissionClient.hpp"
#include "Voxlet/Logic/Setup/AppUIClient.hpp"
#include "Voxlet/UI/Setup/SetupListRow.hpp"
#include "Voxlet/UI/Setup/SetupView.hpp"
#include "Voxlet/UI/Setup/SetupWindowMetrics.hpp"

#include "Support/PulseServer.hpp"
#include "Support/VirtualDesktop.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <utility>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;

class JourneyDesktop : public ::testing::Environment {
public:
    void SetUp() override {
        voxlet::test::VirtualDesktop::Options options;
        options.accessibilityBus = true;
        desktop = std::make_unique<voxlet::test::VirtualDesktop>(options);
        pulse = std::make_unique<voxlet::test::PulseServer>();
        static int argc = 1;
        static char name[] = "SetupJourneyTests";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override {
        application.reset();
        pulse.reset();
        desktop.reset();
    }
    std::unique_ptr<voxlet::test::VirtualDesktop> desktop;
    std::unique_ptr<voxlet::test::PulseServer> pulse;
    std::unique_ptr<QApplication> application;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new JourneyDesktop);

class SetupJourney : public voxlet::test::ModelStoreTest {
protected:
    void SetUp() override {
        ModelStoreTest::SetUp();
        startStore();
        auto delegates = completions;
        auto watched = config;
        Reducer<SetupFeature::State, SetupFeature::Action> counting =
            [delegates, watched](SetupFeature::State& state, const SetupFeature::Action& action) {
                if (std::holds_alternative<SetupFeature::Delegate>(action)) {
                    delegates->push_back(watched->hasCompletedSetup.get());
                }
                return SetupFeature{}.reduce(state, action);
            };
        auto models = ModelManagerClient::live(manager);
        auto cfg = config;
        auto clk = clock;
        store = std::make_unique<SetupView::SetupStore>(SetupFeature::State{}, counting, [=](DependencyValues& values) {
            values.set<ModelManagerClient>(models);
            values.set<PermissionClient>(PermissionClient::live());
            values.set<LaunchArgumentsClient>(LaunchArgumentsClient{
                [] { return LaunchArguments::parse({"voxlet", "--forcesetup"}, /*isRunningTests*/ true); }});
            values.set<SettingsClient>(SettingsClient::live(cfg));
            values.set<ContinuousClockKey>(std::shared_ptr<concurrency::Clock>(clk));
            values.set<AppUIClient>(AppUIClient{[] {}});
            values.set<AppLifecycleClient>(testValue<AppLifecycleClient>());
            values.set<SetupWindowClient>(SetupWindowClient{[] {}, [] {}, [] {}});
        });
        SetupWindowClient window{[] {}, [] {}, [this] {
                                     heights.push_back(view ? view->height() : 0);
                                     const auto kind = SetupWindowMetrics::phase(store->state()).kind;
                                     if (phases.empty() || phases.back().first != kind) {
                                         phases.emplace_back(kind, view ? view->height() : 0);
                                     }
                                 }};
        HelpClient help;
        help.openURL = [](std::string) {};
        help.shortcutDescriptions = [] { return ShortcutDescriptions{}; };
        view = std::make_unique<SetupView>(*store, window, help);
    }
    void TearDown() override {
        view.reset();
        store.reset();
        ModelStoreTest::TearDown();
    }

    // The store over the loopback model host.
    virtual void startStore() {
        hostStack();
        start();
    }

    // Turns the main actor (and, slowly, the store's clock) until `done`.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            main->runUntil(done, 50ms);
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (done()) return true;
            clock->advance(500ms);
        }
        return done();
    }

    // Requests for each model file (the manifest aside).
    std::map<std::string, int> fetches() const {
        std::map<std::string, int> counts;
        for (const auto& request : host->requests()) {
            const auto path = request.value("path", "");
            if (path != "manifest.json" && request.value("method", "GET") == "GET") ++counts[path];
        }
        return counts;
    }

    std::shared_ptr<std::vector<bool>> completions = std::make_shared<std::vector<bool>>();
    std::unique_ptr<SetupView::SetupStore> store;
    std::unique_ptr<SetupView> view;
    std::vector<int> heights;
    // Each phase the window was fitted to, in order, with its height then.
    std::vector<std::pair<SetupWindowMetrics::Phase::Kind, int>> phases;
};

TEST_F(SetupJourney, FromNothingToStartFetchingEachFileOnce) {
    view->show();
    EXPECT_EQ(view->height(), view->fittedHeight());
    // The window is shown again while the first sync runs, and Retry pressed.
    view->hide();
    view->show();
    pumpUntil([&] { return store->state().modelState.kind() != ModelState::Kind::initializing; }, 10s);
    if (auto* retry = view->findChild<QPushButton*>("setup_retry_download_button")) retry->click();
    store->send(SetupFeature::view(SetupFeature::View::RetryTapped{}));

    // The trust reading may come after the launch button on a busy machine;
    // the window is fitted again when it does.
    ASSERT_TRUE(pumpUntil([&] {
        return store->state().showLaunchButton && view->findChild<QPushButton*>("setup_start_button") &&
               heights.back() == view->fittedHeight();
    })) << describe(store->state()) << " height " << view->height();
    ASSERT_FALSE(heights.empty());
    EXPECT_GT(heights.front(), 0) << "refitted to the initializing phase when shown";
    EXPECT_EQ(heights.back(), view->height()) << "and to the ready phase with the launch button";
    EXPECT_LE(view->height(), SetupWindowMetrics::maximumHeight);
    using Kind = SetupWindowMetrics::Phase::Kind;
    ASSERT_EQ(phases.size(), 3u) << "initializing, downloading, ready, each once";
    EXPECT_EQ(phases[0].first, Kind::initializing);
    EXPECT_EQ(phases[1].first, Kind::downloading);
    EXPECT_EQ(phases[2].first, Kind::ready);
    for (const auto& [path, count] : fetches()) EXPECT_EQ(count, 1) << path;
    EXPECT_EQ(fetches().size(), stackPaths().size());

    auto* start = view->findChild<QPushButton*>("setup_start_button");
    ASSERT_TRUE(start);
    start->click();
    ASSERT_TRUE(pumpUntil([&] { return !completions->empty(); }, 10s));
    pumpUntil([] { return false; }, 1s);
    EXPECT_EQ(*completions, std::vector<bool>{true}) << "told once, after the setting was written";
    config->defaults().synchronize();
    std::ifstream file(config->defaults().file());
    const auto saved = nlohmann::json::parse(file, nullptr, false);
    EXPECT_EQ(saved.value("hasCompletedSetup", false), true);
    view->hide();
}

// The window over a display without XTEST, there before the program reads
// its session (as a display is, before any program starts on it).
class SetupJourneyWithoutXTest : public SetupJourney {
protected:
    void SetUp() override {
        voxlet::test::VirtualDesktop::Options options;
        options.serverArguments = {"-extension", "XTEST"};
        noXTest = std::make_unique<voxlet::test::VirtualDesktop>(options);
        SetupJourney::SetUp();
    }
    void TearDown() override {
        SetupJourney::TearDown();
        noXTest.reset();
    }
    std::unique_ptr<voxlet::test::VirtualDesktop> noXTest;
};

// Where keys cannot be posted at all the window can still be finished: the
// guidance stays, one line says what will not work, and Start completes.
TEST_F(SetupJourneyWithoutXTest, WithoutPostedKeysTheReadyWindowShowsTheGuidanceAndCanBeFinished) {
    view->show();
    ASSERT_TRUE(pumpUntil([&] {
        return store->state().modelState.isReady() &&
               store->state().microphonePermission == SetupMicrophonePermission::authorized;
    })) << describe(store->state());
    EXPECT_FALSE(store->state().isAccessibilityTrusted);
    EXPECT_TRUE(store->state().showLaunchButton);
    ASSERT_TRUE(pumpUntil([&] {
        return view->findChild<QPushButton*>("setup_start_button") && view->height() == view->fittedHeight();
    })) << view->height();
    EXPECT_TRUE(view->findChild<QWidget*>("setup_accessibility_listed_callout"));
    auto* note = view->findChild<QLabel*>("setup_missing_permission_note");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), QString::fromUtf8(SessionGuidance::Limits::withoutPostedKeys.data()));
    auto* start = view->findChild<QPushButton*>("setup_start_button");
    ASSERT_TRUE(start);
    start->click();
    ASSERT_TRUE(pumpUntil([&] { return !completions->empty(); }, 10s));
    EXPECT_EQ(*completions, std::vector<bool>{true});
    view->hide();
}

TEST_F(SetupJourney, ACutTransferShowsTheFailureAndRetryRecovers) {
    host->setFaults({{{"path", "models/parakeet/encoder-model.int8.onnx"}, {"cutAfter", 1000}}});
    view->show();
    ASSERT_TRUE(pumpUntil([&] { return store->state().modelState.kind() == ModelState::Kind::error; }, 120s))
        << describe(store->state());
    ASSERT_TRUE(pumpUntil([&] { return view->findChild<SetupListRow*>("setup_error_row") != nullptr; }, 5s));
    EXPECT_EQ(view->height(), view->fittedHeight());
    EXPECT_EQ(view->findChild<SetupListRow*>("setup_error_row")->titleLabel()->text(), "Couldn't download models");

    host->clearFaults();
    view->findChild<QPushButton*>("setup_retry_button")->click();
    ASSERT_TRUE(pumpUntil([&] { return store->state().modelState.isReady(); })) << describe(store->state());
    view->hide();
}

// A first start that sets nothing: no base address, so the store takes the
// models from their publishers (here the publisher-shaped loopback hosts,
// named by the variable a mirror of the hub would set).
class PublisherSetupJourney : public SetupJourney {
protected:
    void startStore() override {
        publishers = std::make_unique<voxlet::test::PublisherHost>();
        hostStack();
        host->addFile("models/whisper/ggml-tiny.bin", 4000, 7);
        auto published = stackPaths();
        published.push_back("models/whisper/ggml-tiny.bin");
        publishers->publishCatalogue(host->root(), published);
        ::setenv(ModelSourceChoice::hubURLEnvironmentVariable, publishers->hubURL().c_str(), 1);
        auto o = options();
        o.downloader = nullptr;
        start(o);
    }
    void TearDown() override {
        SetupJourney::TearDown();
        ::unsetenv(ModelSourceChoice::hubURLEnvironmentVariable);
    }
    std::unique_ptr<voxlet::test::PublisherHost> publishers;
};

TEST_F(PublisherSetupJourney, AFirstStartWithNoBaseAddressReachesStartUsingVoxlet) {
    ASSERT_TRUE(config->modelsBaseURL.get().empty());
    EXPECT_EQ(manager->sourceInForce(), "the models' publishers at 127.0.0.1");
    view->show();
    ASSERT_TRUE(pumpUntil([&] { return store->state().showLaunchButton; })) << describe(store->state());
    auto* start = view->findChild<QPushButton*>("setup_start_button");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->text(), "Start Using Voxlet");
    for (const auto& path : stackPaths()) {
        EXPECT_EQ(voxlet::test::readText(modelsDir / path), voxlet::test::readText(host->root() / path)) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(modelsDir / "models/whisper/ggml-tiny.bin")) << "only what the setup needs";
    EXPECT_TRUE(host->requests().empty()) << "nothing from the model host";
    view->hide();
}

TEST_F(PublisherSetupJourney, AFileWhoseSHA256DiffersShowsInTheErrorRowAndIsNotUsed) {
    publishers->setFaults({{{"path", "istupakov/parakeet-tdt-0.6b-v3-onnx/encoder-model.int8.onnx"},
                            {"listedDigest", std::string(64, '0')}}});
    view->show();
    ASSERT_TRUE(pumpUntil([&] { return view->findChild<SetupListRow*>("setup_error_row") != nullptr; }, 120s))
        << describe(store->state());
    const auto* row = view->findChild<SetupListRow*>("setup_error_row");
    EXPECT_EQ(row->titleLabel()->text(), "Couldn't download models");
    EXPECT_EQ(row->detailLabel()->text().toStdString(),
              "Integrity check failed for models/parakeet/encoder-model.int8.onnx: its SHA-256 differs from the "
              "listed one, so the download was removed.");
    EXPECT_FALSE(std::filesystem::exists(modelsDir / "models/parakeet/encoder-model.int8.onnx"));
    view->hide();
}

} // namespace
} // namespace voxlet::app::test
