/*
 * Handles the About window's actions and loads its three documents. A binding action writes
 * straight to the state, while a view action starts an effect that reads the documents through the
 * client. Their texts and errors come back together in one internal action, which fills the state
 * in a single step.
 */
#include "Voxlet/Logic/About/AboutFeature.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/About/BundleResourceStringClient.hpp"

#include "Concurrency/Cancellation.hpp"

namespace voxlet::app {

namespace {

using Action = AboutFeature::Action;

// Both arguments are taken by value, so the coroutine's frame keeps them across each co_await.
concurrency::Task<void> loadDocuments(BundleResourceStringClient client, Send<Action> send) {
    // One after the other, in the tabs' order; a window closed meanwhile
    // reads no further.
    auto license = co_await client.load("LICENSE", "");
    concurrency::checkCancellation();
    auto notice = co_await client.load("NOTICE", "");
    concurrency::checkCancellation();
    auto credits = co_await client.load("CREDITS", "md");
    send(AboutFeature::internal(AboutFeature::Internal::DocumentsLoaded{
        std::move(license.first), std::move(license.second), std::move(notice.first), std::move(notice.second),
        std::move(credits.first), std::move(credits.second)}));
}

} // namespace

Effect<Action> AboutFeature::reduce(State& state, const Action& action) const {
    if (const auto* binding = std::get_if<BindingAction<State>>(&action)) {
        binding->apply(state);
        return Effect<Action>::none();
    }
    if (const auto* internal = std::get_if<Internal>(&action)) {
        // std::get fits while DocumentsLoaded is the only alternative; with a second one it would
        // throw for the other.
        const auto& loaded = std::get<Internal::DocumentsLoaded>(internal->action);
        // A missing text becomes an empty string. Errors are overwritten even when absent, so a
        // successful reload clears an older message.
        state.licenseDocumentContent = loaded.license.value_or("");
        state.licenseDocumentError = loaded.licenseError;
        state.noticeDocumentContent = loaded.notice.value_or("");
        state.noticeDocumentError = loaded.noticeError;
        state.creditsDocumentContent = loaded.credits.value_or("");
        state.creditsDocumentError = loaded.creditsError;
        return Effect<Action>::none();
    }
    // Only View is left here, and its one action is Task. The state stays untouched, so earlier
    // texts remain until the new ones arrive.
    auto client = dependency<BundleResourceStringClient>();
    return Effect<Action>::run([client](Send<Action> send) { return loadDocuments(client, send); });
}

// Equality and the dumps, from the field lists.
VOXLET_VALUE_DEFINITION(AboutFeature::State)
VOXLET_VALUE_DEFINITION(AboutFeature::Internal::DocumentsLoaded)
VOXLET_VALUE_DEFINITION(AboutFeature::Internal)
VOXLET_VALUE_DEFINITION(AboutFeature::View)

} // namespace voxlet::app
