#include "Voxlet/Logic/Session/TextExtractionClient.hpp"

#include "Voxlet/Desktop/TextExtractionService.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

namespace voxlet::app {

namespace {

concurrency::Task<std::optional<std::string>> extractOnMainActor(TextExtractionService* service,
                                                                 std::optional<VTraceContext> context) {
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    co_return co_await service->extractSelectedText(std::move(context));
}

} // namespace

TextExtractionClient TextExtractionClient::live(TextExtractionService& textExtractionService) {
    TextExtractionService* service = &textExtractionService;
    TextExtractionClient client;
    client.extractSelectedText = [service](std::optional<VTraceContext> context) {
        return extractOnMainActor(service, std::move(context));
    };
    client.isAccessibilityTrusted = [service] { return service->trustChecker ? service->trustChecker() : false; };
    client.requestAccessibilityPermission = [service] {
        if (service->permissionRequester) service->permissionRequester();
        if (service->accessibilityGuidance) service->accessibilityGuidance();
    };
    client.takeCaptureNotice = [service] { return service->takeCaptureNotice(); };
    return client;
}

} // namespace voxlet::app
