/*
 * Builds the fake surroundings in which the session's reducer is tested. A SessionWorld owns one
 * shared list of calls; prepare() returns a function that fills a store's dependencies with
 * clients whose closures append to that list, and take() empties it between checks. Many closures
 * capture the world itself and read its answer fields when called, so a test may change an answer
 * after the store is made, but the world must outlive the store. The free functions at the end
 * build start states and actions.
 */
#include "SessionTestSupport.hpp"

namespace voxlet::app::test {

// The offset is added as a double before the cast, so whole seconds stay exact: at(60) is
// 1,800,000,060 s after the epoch of Date's clock. At this size a double resolves only about a
// quarter of a microsecond.
Session::Date at(double seconds) {
    return Session::Date(std::chrono::duration_cast<Session::Date::duration>(
        std::chrono::duration<double>(1'800'000'000.0 + seconds)));
}

void RecordingFeedback::showMicrophonePermissionAlert() { calls_->push_back("alert:microphone"); }

// The random suite name gives each world its own settings, so that what one test stores does not
// reach another. The feedback gets the same list as the clients, which keeps alerts in order with
// the other calls.
SessionWorld::SessionWorld(concurrency::Executor& main) {
    const std::string suite = "voxlet.tests.session." + UUID::random().uuidString();
    config = Config::make(SettingsStore::suite(suite), suite, /*isMockMode=*/true, /*isRunningTests=*/true);
    traces = std::make_shared<VTraceCollector>(&main);
    feedback = std::make_shared<RecordingFeedback>(calls);
}

void SessionWorld::note(std::string call) const { calls->push_back(std::move(call)); }

// The list is emptied in place. The fakes hold the same shared vector, so putting a new one in its
// place would leave them writing to the old one.
std::vector<std::string> SessionWorld::take() {
    auto taken = *calls;
    calls->clear();
    return taken;
}

// The shared pointers calls, history and now are copied when the returned function runs. Later
// changes to what they point to are seen by the clients; pointing the members elsewhere is not.
std::function<void(DependencyValues&)> SessionWorld::prepare() {
    return [this](DependencyValues& values) {
        auto log = calls;
        HUDClient hud;
        hud.show = [log](HUDEvent event, std::optional<std::string> detail) {
            // An event modelBusy with the detail "x" is noted as "hud:modelBusy:x", and without a
            // detail as "hud:modelBusy".
            log->push_back("hud:" + std::string(event.rawValue()) + (detail ? ":" + *detail : ""));
        };
        hud.hide = [log] { log->push_back("hud.hide"); };
        // Level updates are not noted, so expected lists need not count them.
        hud.updateAudioLevels = [](std::vector<float>) {};
        hud.setReadingPaused = [log](bool paused) { log->push_back(paused ? "hud.paused" : "hud.resumed"); };
        hud.setReadingPlaySpeed = [log](double speed) { log->push_back(fmt::format("hud.speed:{}", speed)); };
        hud.setReadingVoiceName = [log](std::string name) { log->push_back("hud.voice:" + name); };
        values.set<HUDClient>(hud);

        SessionFeedbackSoundClient sounds;
        sounds.playError = [log]() -> concurrency::Task<void> {
            log->push_back("sound:error");
            co_return;
        };
        sounds.playSuccess = [log]() -> concurrency::Task<void> {
            log->push_back("sound:success");
            co_return;
        };
        sounds.playTimeout = [log]() -> concurrency::Task<void> {
            log->push_back("sound:timeout");
            co_return;
        };
        sounds.playNoMicrophone = [log]() -> concurrency::Task<void> {
            log->push_back("sound:noMicrophone");
            co_return;
        };
        values.set<SessionFeedbackSoundClient>(sounds);

        ClipboardClient clipboard;
        clipboard.copyText = [log](std::string text) -> concurrency::Task<void> {
            log->push_back("copy:" + text);
            co_return;
        };
        // The call is noted before the wait and pasteResult is read after it, so a test can see
        // the paste begin and still choose its outcome. The coroutine reads its captures from the
        // closure, which must therefore live until the task is done.
        clipboard.pasteIntoActiveField = [this, log]() -> concurrency::Task<bool> {
            log->push_back("paste");
            if (pasteDelay) co_await clock->sleep(*pasteDelay);
            co_return pasteResult;
        };
        values.set<ClipboardClient>(clipboard);

        TextExtractionClient extraction = testValue<TextExtractionClient>();
        // Taking the notice clears it, so one that was set is answered once and the next call gets
        // nothing.
        extraction.takeCaptureNotice = [this] { return std::exchange(captureNotice, std::nullopt); };
        extraction.isAccessibilityTrusted = [this] { return trusted; };
        extraction.requestAccessibilityPermission = [log] { log->push_back("ax.prompt"); };
        extraction.extractSelectedText =
            [this, log](std::optional<VTraceContext> context) -> concurrency::Task<std::optional<std::string>> {
            log->push_back("extract:" + (context ? context->traceID : std::string("none")));
            if (extractionDelay) co_await clock->sleep(*extractionDelay);
            co_return selection;
        };
        values.set<TextExtractionClient>(extraction);

        AudioEngineClient engine = testValue<AudioEngineClient>();
        engine.microphonePermissionStatus = [this, log]() -> concurrency::Task<MicrophonePermissionStatus> {
            log->push_back("mic.status");
            co_return micStatus;
        };
        // A granted request does not change micStatus; a test that expects a later status of
        // authorized must set it itself.
        engine.requestMicrophonePermission = [this, log]() -> concurrency::Task<bool> {
            log->push_back("mic.request");
            co_return micGranted;
        };
        engine.soundServerAvailable = [this]() -> concurrency::Task<bool> { co_return soundServerUp; };
        engine.prewarmTTS = [log] { log->push_back("prewarmTTS"); };
        // A reading lasts a minute of the test clock, unless stopped.
        engine.speak = [this, log](std::string text, std::optional<std::string> voice, std::optional<std::string>,
                                   std::optional<VTraceContext>) -> concurrency::Task<void> {
            log->push_back("speak:" + text + (voice ? "/" + *voice : ""));
            // Ends when the test clock is advanced by a minute or the task is cancelled. The stop
            // below only notes its call and does not wake this sleep.
            co_await clock->sleep(std::chrono::minutes(1));
        };
        engine.stop = [log] { log->push_back("engine.stop"); };
        engine.retranscribe = [this, log](RetranscriptionSource source) -> concurrency::Task<RetranscriptionOutcome> {
            log->push_back(source.kind == RetranscriptionSource::latestCapture ? "retranscribe:latest"
                                                                               : "retranscribe:" + source.fileName);
            // Thrown after the call is noted, so a failed attempt still shows in the list.
            if (retranscribeThrows) throw std::runtime_error("engine gone");
            co_return retranscription;
        };
        values.set<AudioEngineClient>(engine);

        AudioDeviceClient devices = testValue<AudioDeviceClient>();
        devices.currentInputDeviceName = []() -> concurrency::Task<std::string> { co_return "Test Mic"; };
        values.set<AudioDeviceClient>(devices);

        DatabaseClient database = testValue<DatabaseClient>();
        // The same vector as the world's history, so a test can fill it beforehand and look at
        // what was saved afterwards.
        auto rows = history;
        database.fetchAll = [rows]() -> concurrency::Task<std::vector<TranscriptionRecord>> { co_return *rows; };
        database.save = [rows, log](TranscriptionRecord record) -> concurrency::Task<void> {
            log->push_back("history.save:" + record.rawText);
            // New records go to the front, so fetchAll answers the last saved first.
            rows->insert(rows->begin(), record);
            co_return;
        };
        database.update = [rows, log](TranscriptionRecord record) -> concurrency::Task<void> {
            log->push_back("history.update:" + record.rawText);
            for (auto& row : *rows) {
                // A record whose id is not in the history changes no row, though the update is
                // still noted.
                if (row.id == record.id) row = record;
            }
            co_return;
        };
        values.set<DatabaseClient>(database);

        // The real settings client, working on this world's own config.
        values.set<SettingsClient>(SettingsClient::live(config));
        values.set<FeedbackServiceKey>(feedback);
        // This local hides the member clock and points to now. The date is read at each call, so a
        // test moves it by assigning to *now; advancing the test clock does not move the date.
        auto clock = now;
        values.set<DateGeneratorKey>([clock] { return *clock; });
        values.set<UUIDGeneratorKey>(UUIDGeneratorKey::incrementing());
        values.set<VTraceCollectorKey>(traces.get());
        values.set<VLogClient>(VLogClient{[log](std::string_view message, VLogLevel level, VLogCategory) {
            // Messages of other levels are dropped, so an unexpected error shows up in the list
            // among the calls.
            if (level == VLogLevel::error) log->push_back("log.error:" + std::string(message));
        }});
    };
}

Reducer<Session::State, Session::Action> sessionOnly() {
    return [](Session::State& state, const Session::Action& action) {
        // A new Session is made for each action, so whatever must last between actions has to be
        // in the state.
        return Session{}.reduceSession(state, action);
    };
}

Session::State readyState() {
    Session::State state;
    state.modelManager.status = ModelState::ready();
    return state;
}

Session::Action listen() { return Session::view(Session::View::ListenTriggered{}); }
Session::Action readSelection() { return Session::view(Session::View::ReadSelectionTriggered{}); }
Session::Action readText(std::string text) {
    return Session::view(Session::View::ReadExplicitTextTriggered{std::move(text)});
}
Session::Action child(AudioEngineFeature::Action action) { return Session::audioEngine(std::move(action)); }
Session::Action childView(AudioEngineFeature::ViewAction action) {
    return child(AudioEngineFeature::view(std::move(action)));
}
Session::Action previewReport(std::optional<std::string> voice, bool playing) {
    return Session::delegate(Session::Delegate::PreviewPlaybackStateChanged{std::move(voice), playing});
}

} // namespace voxlet::app::test
