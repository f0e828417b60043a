#include "Voxlet/Logic/Session/ClipboardClient.hpp"

#include "Voxlet/Desktop/ClipboardService.hpp"

#include "Concurrency/Fault.hpp"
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

concurrency::Task<void> unimplementedCopy(std::string) {
    concurrency::reportFault("Unimplemented: 'ClipboardClient.copyText'");
    co_return;
}

concurrency::Task<bool> unimplementedPaste() {
    concurrency::reportFault("Unimplemented: 'ClipboardClient.pasteIntoActiveField'");
    co_return false;
}

} // namespace

ClipboardClient ClipboardClient::live(ClipboardService& clipboardService) {
    ClipboardService* service = &clipboardService;
    return ClipboardClient{[service](std::string text) { return copyOnMainActor(service, std::move(text)); },
                           [service] { return pasteOnMainActor(service); }};
}

ClipboardClient ClipboardClient::testValue() { return ClipboardClient{unimplementedCopy, unimplementedPaste}; }

} // namespace voxlet::app
