#pragma once

#include "VoxletCore/Export.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

class ModelDownloading;

// Which source of model files is in force for this process: a model host
// serving "manifest.json" (where a base address is set, or the test host of
// a test run), else the models' own publishers.
struct VOXLET_CORE_EXPORT ModelSourceChoice {
    enum class Kind { manifestHost, publishers };
    // What put the source in force.
    enum class Origin { setting, environment, testHost, publishers };

    Kind kind = Kind::publishers;
    Origin origin = Origin::publishers;
    // The manifest host's base address, or the publishers' hub.
    std::string address;

    // The hub the publishers' repositories are on, and the variable that
    // points the publisher source at another one (a test host, a mirror).
    static constexpr std::string_view defaultHubURL = "https://huggingface.co/";
    static constexpr const char* hubURLEnvironmentVariable = "VOXLET_PUBLISHERS_URL";

    // The publishers' hub is VOXLET_PUBLISHERS_URL when set, else the
    // publishers address setting (a mirror a login start keeps), else the
    // default hub. In a test run (or with USE_LOCAL_S3 "true"): the base
    // address setting, else the publishers when a hub is named, else the
    // test host. Otherwise: VOXLET_MODELS_BASE_URL, else the base address
    // setting, else the publishers. Empty texts count as unset.
    // `testHostURL` is the test host's base address.
    static ModelSourceChoice choose(const std::map<std::string, std::string>& environment,
                                    std::string_view baseURLSetting, bool isRunningTests,
                                    std::string_view testHostURL, std::string_view hubSetting = {});

    // What a user reads: "the models' publishers at huggingface.co", "the
    // model host at <address> (the models base address setting)".
    std::string summary() const;

    friend bool operator==(const ModelSourceChoice&, const ModelSourceChoice&) = default;
};

// The live source for this process, its environment and installation:
// the choice made from `baseURLSetting`, and the source it names, writing
// the publishers' listing into `modelsDir`.
struct VOXLET_CORE_EXPORT LiveModelSource {
    ModelSourceChoice choice;
    std::shared_ptr<ModelDownloading> source;

    static ModelSourceChoice currentChoice(std::string_view baseURLSetting, bool isRunningTests,
                                           std::string_view hubSetting = {});
    static LiveModelSource make(std::string_view baseURLSetting, bool isRunningTests,
                                const std::filesystem::path& modelsDir, std::string_view hubSetting = {});
};

} // namespace voxlet
