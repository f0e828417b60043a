#include "VoxletCore/Models/ParakeetModel.hpp"

#include "VoxletCore/Extensions/detail/JSONReading.hpp"

namespace voxlet {

const std::vector<ParakeetModel>& ParakeetModel::allModels() {
    static const std::vector<ParakeetModel> models{
        {"parakeet-v3",
         {"bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr", "de", "el", "hu", "it",
          "lv", "lt", "mt", "pl", "pt", "ro", "ru", "sk", "sl", "es", "sv", "uk"}},
    };
    return models;
}

std::string ParakeetModel::encode() const {
    return json::Value{{"name", name}, {"languages", languages}}.dump();
}

ParakeetModel ParakeetModel::decode(std::string_view text) {
    const auto document = json::parse(text);
    ParakeetModel model;
    model.name = json::string(json::member(document, "name", ""), "name");
    const auto& languages = json::array(json::member(document, "languages", ""), "languages");
    for (std::size_t i = 0; i < languages.size(); ++i) {
        model.languages.push_back(json::string(languages[i], json::joinPath("languages", i)));
    }
    return model;
}

} // namespace voxlet
