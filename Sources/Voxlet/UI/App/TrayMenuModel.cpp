#include "Voxlet/UI/App/TrayMenuModel.hpp"

#include "Voxlet/Logic/Models/ModelFailureAdvice.hpp"

#include <cmath>

namespace voxlet::app {

namespace {

TrayMenuEntry divider() { return TrayMenuEntry{}; }

TrayMenuEntry button(std::string title, bool enabled, std::string identifier, TrayMenuCommand command,
                     std::optional<HotKey> shortcut = std::nullopt) {
    TrayMenuEntry entry;
    entry.kind = TrayMenuEntry::Kind::button;
    entry.title = std::move(title);
    entry.enabled = enabled;
    entry.identifier = std::move(identifier);
    entry.command = command;
    entry.shortcut = std::move(shortcut);
    return entry;
}

} // namespace

std::optional<std::string> modelStatusLine(const ModelState& status) {
    switch (status.kind()) {
    // Short: the whole failure is on the Models page the line opens.
    case ModelState::Kind::error: return ModelFailureAdvice::shortLine(*status.modelError());
    case ModelState::Kind::initializing: return std::string("Checking local models...");
    case ModelState::Kind::downloading: {
        const double fraction = *status.downloadProgress();
        // A fraction outside 0...1 (or not a number) is not shown as a figure.
        if (!(fraction >= 0.0 && fraction <= 1.0)) return std::string("Downloading...");
        return "Downloading... " + std::to_string(static_cast<int>(std::trunc(fraction * 100.0))) + "%";
    }
    case ModelState::Kind::missing: return std::string("Missing Models");
    case ModelState::Kind::ready: break;
    }
    return std::nullopt;
}

std::vector<TrayMenuEntry> trayMenuEntries(const TrayMenuInputs& inputs) {
    const bool modelsReady = inputs.modelStatus.isReady();
    const auto engine = inputs.engineStatus.kind();
    std::vector<TrayMenuEntry> entries;

    TrayMenuEntry name;
    name.kind = TrayMenuEntry::Kind::text;
    name.title = "Voxlet";
    entries.push_back(name);

    if (const auto line = modelStatusLine(inputs.modelStatus)) {
        TrayMenuEntry status;
        status.kind = TrayMenuEntry::Kind::statusLine;
        status.title = *line;
        const bool failed = inputs.modelStatus.kind() == ModelState::Kind::error;
        status.colour = failed ? TrayMenuEntry::Colour::red : TrayMenuEntry::Colour::secondary;
        if (failed) {
            status.identifier = "menu_model_status";
            status.command = TrayMenuCommand::modelSettings;
            status.enabled = true;
        }
        entries.push_back(status);
    }
    entries.push_back(divider());

    const bool quiet = engine == AudioEngineState::idle || engine == AudioEngineState::failed;
    if (engine == AudioEngineState::speaking) {
        entries.push_back(button("Stop Reading", true, "menu_read_button", TrayMenuCommand::stopReading,
                                 inputs.readSelectionHotKey));
    } else {
        entries.push_back(button("Read Selection", quiet && modelsReady, "menu_read_button",
                                 TrayMenuCommand::readSelection, inputs.readSelectionHotKey));
    }
    switch (engine) {
    case AudioEngineState::recording:
        entries.push_back(button("Stop Listening", true, "menu_listen_button", TrayMenuCommand::listen,
                                 inputs.listenHotKey));
        break;
    case AudioEngineState::transcribing:
        entries.push_back(button("Stop Transcribing", true, "menu_listen_button", TrayMenuCommand::stopTranscribing,
                                 inputs.listenHotKey));
        break;
    case AudioEngineState::speaking:
        entries.push_back(button("Listen", false, "menu_listen_button", TrayMenuCommand::listen, inputs.listenHotKey));
        break;
    case AudioEngineState::idle:
    case AudioEngineState::failed:
        entries.push_back(
            button("Listen", modelsReady, "menu_listen_button", TrayMenuCommand::listen, inputs.listenHotKey));
        break;
    }
    entries.push_back(button("Transcribe Again", modelsReady && quiet && inputs.hasLatestCapture,
                             "menu_recompute_last_button", TrayMenuCommand::transcribeAgain));
    entries.push_back(divider());

    TrayMenuEntry voices;
    voices.kind = TrayMenuEntry::Kind::submenu;
    voices.title = "Voices";
    voices.enabled = true;
    voices.identifier = "menu_voices";
    for (const auto& voice : inputs.voices) {
        const std::string label = (voice.name == inputs.selectedVoiceID ? "\u2713 " : "") + voice.displayName();
        auto entry = button(label, true, voice.name, TrayMenuCommand::selectVoice);
        entry.voiceID = voice.name;
        voices.children.push_back(std::move(entry));
    }
    if (inputs.voices.empty()) {
        TrayMenuEntry none;
        none.kind = TrayMenuEntry::Kind::text;
        none.title = "No available voices";
        voices.children.push_back(none);
    }
    voices.children.push_back(divider());
    voices.children.push_back(button("Voice Settings...", true, "", TrayMenuCommand::voiceSettings));
    entries.push_back(std::move(voices));
    entries.push_back(divider());
    entries.push_back(button("History...", true, "menu_history_button", TrayMenuCommand::history));
    entries.push_back(divider());
    entries.push_back(button("About", true, "menu_about_button", TrayMenuCommand::about));
    entries.push_back(button("Settings...", true, "menu_settings_button", TrayMenuCommand::settings));
    entries.push_back(divider());
    entries.push_back(button("Quit", true, "menu_quit_button", TrayMenuCommand::quit));
    return entries;
}

std::vector<TrayMenuEntry> trayMenuEntries(const AppFeature::State& state, std::optional<HotKey> readSelectionHotKey,
                                           std::optional<HotKey> listenHotKey, bool hasLatestCapture) {
    return trayMenuEntries(TrayMenuInputs{state.appSession.audioEngine.status, state.appSession.modelManager.status,
                                          std::move(readSelectionHotKey), std::move(listenHotKey), state.settings.voices.voices,
                                          state.settings.voices.selectedVoiceID, hasLatestCapture});
}

std::optional<AppFeature::Action> trayVoiceAction(const AppFeature::State& state, const std::string& voiceID) {
    for (const auto& voice : state.settings.voices.voices) {
        if (voice.name == voiceID) return AppFeature::voices(VoicesFeature::view(VoicesFeature::View::SelectTapped{voice}));
    }
    return std::nullopt;
}

std::optional<AppFeature::Action> trayMenuAction(TrayMenuCommand command) {
    using Session = AppSessionFeature;
    using Engine = AudioEngineFeature;
    switch (command) {
    case TrayMenuCommand::readSelection:
        return AppFeature::appSession(Session::view(Session::View::ReadSelectionTriggered{}));
    case TrayMenuCommand::listen: return AppFeature::appSession(Session::view(Session::View::ListenTriggered{}));
    case TrayMenuCommand::stopReading:
    case TrayMenuCommand::stopTranscribing:
        return AppFeature::appSession(Session::audioEngine(Engine::view(Engine::View::StopTriggered{})));
    case TrayMenuCommand::transcribeAgain:
        return AppFeature::appSession(Session::view(Session::View::RecomputeLastTranscriptionTriggered{}));
    case TrayMenuCommand::quit: return AppFeature::lifecycle(AppLifecycleFeature::QuitRequested{});
    case TrayMenuCommand::selectVoice:
    case TrayMenuCommand::voiceSettings:
    case TrayMenuCommand::history:
    case TrayMenuCommand::about:
    case TrayMenuCommand::settings:
    case TrayMenuCommand::modelSettings:
    case TrayMenuCommand::none: break;
    }
    return std::nullopt;
}

std::string trayIconName(const AudioEngineState& status) {
    switch (status.kind()) {
    case AudioEngineState::recording:
    case AudioEngineState::transcribing:
    case AudioEngineState::speaking: return "waveform.badge.activity";
    case AudioEngineState::idle:
    case AudioEngineState::failed: break;
    }
    return "waveform";
}

} // namespace voxlet::app
