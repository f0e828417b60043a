#include "Scenarios.hpp"

#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/About/AboutFeature.hpp"
#include "Voxlet/Logic/About/BundleResourceStringClient.hpp"
#include "Voxlet/Logic/Updates/UpdatesFeature.hpp"
#include "Voxlet/UI/About/AboutView.hpp"
#include "Voxlet/UI/Updates/UpdatesSettingsView.hpp"

#include "VoxletCore/Platform/MainBundle.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace voxlet::tools {

namespace {

using namespace voxlet::app;
using Result = BundleResourceStringClient::Result;

// The installed documents, read at once (so the picture never waits), except
// those named in `missing`.
std::map<std::string, Result> documents(const std::vector<std::string>& missing) {
    std::map<std::string, Result> found;
    for (const char* file : {"LICENSE", "NOTICE", "CREDITS.md"}) {
        if (std::find(missing.begin(), missing.end(), file) != missing.end()) {
            found[file] = Result{std::nullopt, std::string("File ") + file + " not found in App Bundle."};
            continue;
        }
        std::ifstream in(MainBundle::resourceDirectory() / file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        found[file] = in ? Result{text.str(), std::nullopt}
                         : Result{std::nullopt, std::string("File ") + file + " not found in App Bundle."};
    }
    return found;
}

std::unique_ptr<QWidget> aboutWindow(int tab, std::vector<std::string> missing) {
    const auto answers = documents(missing);
    AboutFeature::State state;
    state.selectedTab = tab;
    state.licenseDocumentContent = answers.at("LICENSE").first.value_or("");
    state.licenseDocumentError = answers.at("LICENSE").second;
    state.noticeDocumentContent = answers.at("NOTICE").first.value_or("");
    state.noticeDocumentError = answers.at("NOTICE").second;
    state.creditsDocumentContent = answers.at("CREDITS.md").first.value_or("");
    state.creditsDocumentError = answers.at("CREDITS.md").second;
    BundleResourceStringClient client{[answers](std::string name, std::string extension) -> concurrency::Task<Result> {
        co_return answers.at(extension.empty() ? name : name + "." + extension);
    }};
    Store<AboutFeature::State, AboutFeature::Action> store(std::move(state), reducer(AboutFeature{}),
                                                           [client](DependencyValues& values) {
                                                               values.set<BundleResourceStringClient>(client);
                                                           });
    AboutView::Header header{"1.4.0", "57", true, 2026};
    auto window = std::make_unique<AboutView>(store, header);
    window->setFixedSize(520, AboutView::windowHeight); // the gallery's page width
    return window;
}

std::unique_ptr<QWidget> updatesPage(bool checks, bool downloads) {
    Store<UpdatesFeature::State, UpdatesFeature::Action> store(UpdatesFeature::State{checks, downloads},
                                                               reducer(UpdatesFeature{}));
    auto page = std::make_unique<UpdatesSettingsView>(store, std::string("1.4.0"));
    page->setFixedSize(520, 360);
    return page;
}

} // namespace

std::vector<Scenario> aboutScenarios() {
    return {
        {"updates-page", "The Updates page: version 1.4.0, automatic checks on, automatic downloads off",
         [] { return updatesPage(true, false); }, {}},
        {"updates-page-checks-off", "The Updates page with automatic checks off: the download switch is gone",
         [] { return updatesPage(false, false); }, {}},
        {"about-window", "The About window: icon, name, version and build, the licence tab",
         [] { return aboutWindow(AboutFeature::licenseTab, {}); }, {}},
        {"about-window-credits", "The About window's acknowledgements, rendered from Markdown",
         [] { return aboutWindow(AboutFeature::creditsTab, {}); }, {}},
        {"about-window-missing-notice", "The About window's notices tab when NOTICE is missing: the warning and the message",
         [] { return aboutWindow(AboutFeature::noticesTab, {"NOTICE"}); }, {}},
    };
}

} // namespace voxlet::tools
