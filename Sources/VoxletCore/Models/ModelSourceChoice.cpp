#include "VoxletCore/Models/ModelSourceChoice.hpp"

#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Models/HTTPModelDownloader.hpp"
#include "VoxletCore/Models/ModelsBaseURL.hpp"
#include "VoxletCore/Models/PublisherModelSource.hpp"
#include "VoxletCore/Platform/HTTPRedirectRule.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"
#include "VoxletCore/Platform/ProcessInfo.hpp"

namespace voxlet {

namespace {

std::string_view valueOf(const std::map<std::string, std::string>& environment, std::string_view name) {
    const auto found = environment.find(std::string(name));
    return found == environment.end() ? std::string_view() : std::string_view(found->second);
}

ModelSourceChoice manifestHost(ModelSourceChoice::Origin origin, std::string_view address) {
    return {ModelSourceChoice::Kind::manifestHost, origin, std::string(address)};
}

ModelSourceChoice publishers(std::string_view hub) {
    std::string address(hub.empty() ? ModelSourceChoice::defaultHubURL : hub);
    if (address.back() != '/') address.push_back('/');
    return {ModelSourceChoice::Kind::publishers, ModelSourceChoice::Origin::publishers, std::move(address)};
}

} // namespace

ModelSourceChoice ModelSourceChoice::choose(const std::map<std::string, std::string>& environment,
                                            std::string_view baseURLSetting, bool isRunningTests,
                                            std::string_view testHostURL, std::string_view hubSetting) {
    auto hub = valueOf(environment, hubURLEnvironmentVariable);
    if (hub.empty()) hub = hubSetting;
    if (isRunningTests || valueOf(environment, "USE_LOCAL_S3") == "true") {
        if (!baseURLSetting.empty()) return manifestHost(Origin::setting, baseURLSetting);
        if (!hub.empty()) return publishers(hub);
        return manifestHost(Origin::testHost, testHostURL);
    }
    if (const auto base = valueOf(environment, modelsBaseURLEnvironmentVariable); !base.empty()) {
        return manifestHost(Origin::environment, base);
    }
    if (!baseURLSetting.empty()) return manifestHost(Origin::setting, baseURLSetting);
    return publishers(hub);
}

std::string ModelSourceChoice::summary() const {
    if (kind == Kind::publishers) {
        const auto parts = HTTPRedirectRule::schemeAndHost(address);
        return "the models' publishers at " + (parts ? parts->second : address);
    }
    std::string why;
    switch (origin) {
    case Origin::setting: why = "the models base address setting"; break;
    case Origin::environment: why = modelsBaseURLEnvironmentVariable; break;
    case Origin::testHost: why = "the test host"; break;
    case Origin::publishers: break;
    }
    return "the model host at " + address + (why.empty() ? "" : " (" + why + ")");
}

ModelSourceChoice LiveModelSource::currentChoice(std::string_view baseURLSetting, bool isRunningTests,
                                                 std::string_view hubSetting) {
    const auto environment = ProcessInfo::environment();
    const auto port = Config::localProxyPort(environment, MainBundle::infoString("LocalS3Port"));
    return ModelSourceChoice::choose(environment, baseURLSetting, isRunningTests, "http://127.0.0.1:" + port + "/",
                                     hubSetting);
}

LiveModelSource LiveModelSource::make(std::string_view baseURLSetting, bool isRunningTests,
                                      const std::filesystem::path& modelsDir, std::string_view hubSetting) {
    LiveModelSource live;
    live.choice = currentChoice(baseURLSetting, isRunningTests, hubSetting);
    vlog(VLogLevel::info, "{}", "ModelManager: Models come from " + live.choice.summary());
    if (live.choice.kind == ModelSourceChoice::Kind::publishers) {
        PublisherModelSource::Configuration configuration;
        configuration.hubURL = live.choice.address;
        configuration.modelsDir = modelsDir;
        live.source = std::make_shared<PublisherModelSource>(std::move(configuration));
        return live;
    }
    auto configuration = ModelDownloaderConfiguration::live(UUID::random().uuidString(), isRunningTests);
    if (configuration.warning) vlog(VLogLevel::warning, "{}", *configuration.warning);
    if (live.choice.origin != ModelSourceChoice::Origin::testHost) {
        configuration.baseURL = ModelDownloaderConfiguration::validatedBaseURL(live.choice.address);
    }
    live.source = std::make_shared<HTTPModelDownloader>(std::move(configuration));
    return live;
}

} // namespace voxlet
