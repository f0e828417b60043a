#include "Voxlet/Logic/Dependencies/SessionFeedbackSoundClient.hpp"

#include "Voxlet/Desktop/SystemSounds.hpp"

#include "VoxletCore/Audio/SystemSoundPlayer.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"

#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

#include <system_error>
#include <utility>

namespace voxlet::app {

namespace {

struct Sound {
    std::string resource;
    std::string fallback;
};

struct Context {
    std::shared_ptr<Config> config;
    std::filesystem::path resources;
    std::vector<std::filesystem::path> themeFolders;
    VLogClient log;
    SessionFeedbackSoundClient::Player play;
};

bool isRegularFile(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::is_regular_file(file, error);
}

// The bundled file of the resource, when it exists and plays; else the
// system sound named like the resource, else the one of the fallback name
// (the desktop theme's file of its event, else our stand-in of it). Nothing
// is cached: each call looks again.
concurrency::Task<void> playSound(std::shared_ptr<const Context> context, Sound sound) {
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    if (!context->config->enableSoundFeedback.get()) co_return;
    // Reading and starting a file blocks.
    co_await concurrency::switchTo(concurrency::ioExecutor());
    const auto bundled = context->resources / (sound.resource + ".wav");
    if (isRegularFile(bundled) && context->play(bundled)) co_return;
    for (const std::string* name : {&sound.resource, &sound.fallback}) {
        for (const auto& file : SystemSounds::files(*name, context->resources, context->themeFolders)) {
            if (context->play(file)) co_return;
        }
    }
    context->log.warning("SessionFeedbackSoundClient: No sound to play for " + sound.resource + " (nor " +
                         sound.fallback + ")");
}

} // namespace

SessionFeedbackSoundClient SessionFeedbackSoundClient::live(std::shared_ptr<Config> config,
                                                            std::filesystem::path resources,
                                                            std::vector<std::filesystem::path> themeFolders,
                                                            VLogClient log, Player play) {
    if (!play) play = [](const std::filesystem::path& file) { return SystemSoundPlayer::shared().playNow(file); };
    auto context = std::make_shared<const Context>(Context{std::move(config), std::move(resources),
                                                           std::move(themeFolders), std::move(log), std::move(play)});
    auto operation = [context](std::string_view resource, std::string fallback) {
        return [context, sound = Sound{std::string(resource), std::move(fallback)}] { return playSound(context, sound); };
    };
    // The missing microphone is the theme's warning (Basso's event), else
    // its bell: never the error's sound.
    return SessionFeedbackSoundClient{operation(Constants::Sounds::error, "Basso"),
                                      operation(Constants::Sounds::success, "Bottle"),
                                      operation(Constants::Sounds::timeout, "Morse"), operation("Basso", "Morse")};
}

SessionFeedbackSoundClient SessionFeedbackSoundClient::live(std::shared_ptr<Config> config) {
    return live(std::move(config), MainBundle::resourceDirectory(), SystemSounds::themeFolders(), VLogClient::live());
}

} // namespace voxlet::app
