#include "Voxlet/Logic/Dependencies/ClipboardClient.hpp"

#include "Voxlet/Desktop/ClipboardService.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

namespace voxlet::app {

namespace {

concurrency::Task<void> copyOnMainActor(ClipboardService* service, std::string text) {
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    service->copyText(text);
}

concurrency::Task<bool> pasteOnMainActor(ClipboardService* service) {
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    co_return co_await service->pasteIntoActiveField();
}

} // namespace

ClipboardClient ClipboardClient::live(ClipboardService& clipboardService) {
    ClipboardService* service = &clipboardService;
    return ClipboardClient{[service](std::string text) { return copyOnMainActor(service, std::move(text)); },
                           [service] { return pasteOnMainActor(service); }};
}

} // namespace voxlet::app
