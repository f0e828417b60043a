/*
 * Defines the state, the actions and the reducer of the About window. Actions come in three kinds:
 * a binding that sets a field, a view event, and an internal one that brings back the result of
 * the loading effect. The static helpers wrap each kind into the common Action, which reduce()
 * takes together with the state to change. The feature has no data members of its own, so all that
 * lasts between actions is in State.
 */
#pragma once

#include "Voxlet/Logic/Composable/BindingAction.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"

#include <optional>
#include <string>
#include <variant>

namespace voxlet::app {

// The About window: the chosen tab and the three legal documents of the
// installation (LICENSE, NOTICE, CREDITS.md), read again on each appearance.
// Uses the container's BundleResourceStringClient.
struct AboutFeature {
    // The tabs' tags.
    static constexpr int licenseTab = 0;
    static constexpr int noticesTab = 1;
    static constexpr int creditsTab = 2;

    // The texts are plain strings, empty until the first load and also when the client gave none;
    // the optional error beside each is what tells these cases apart.
    struct State {
        int selectedTab = licenseTab;
        std::string licenseDocumentContent;
        std::optional<std::string> licenseDocumentError;
        std::string noticeDocumentContent;
        std::optional<std::string> noticeDocumentError;
        std::string creditsDocumentContent;
        std::optional<std::string> creditsDocumentError;

        VOXLET_VALUE(State);
        // Equality and the dumps are made from this list, so a new member has to be entered here
        // as well to take part in them.
        static constexpr auto fields() {
            return std::make_tuple(field<&State::selectedTab>("selectedTab"),
                                   field<&State::licenseDocumentContent>("licenseDocumentContent"),
                                   field<&State::licenseDocumentError>("licenseDocumentError"),
                                   field<&State::noticeDocumentContent>("noticeDocumentContent"),
                                   field<&State::noticeDocumentError>("noticeDocumentError"),
                                   field<&State::creditsDocumentContent>("creditsDocumentContent"),
                                   field<&State::creditsDocumentError>("creditsDocumentError"));
        }
    };

    // What the feature sends to itself from its effect. Being a type of its own keeps it apart
    // from the view's actions in the Action variant.
    struct Internal {
        // Each document's text and each document's message, as the client
        // gave them.
        struct DocumentsLoaded {
            // Unlike in State, the text is optional here: reduce() turns a missing one into an
            // empty string.
            std::optional<std::string> license;
            std::optional<std::string> licenseError;
            std::optional<std::string> notice;
            std::optional<std::string> noticeError;
            std::optional<std::string> credits;
            std::optional<std::string> creditsError;
            VOXLET_VALUE(DocumentsLoaded);
            static constexpr auto fields() {
                return std::make_tuple(field<&DocumentsLoaded::license>("license"),
                                       field<&DocumentsLoaded::licenseError>("licenseError"),
                                       field<&DocumentsLoaded::notice>("notice"),
                                       field<&DocumentsLoaded::noticeError>("noticeError"),
                                       field<&DocumentsLoaded::credits>("credits"),
                                       field<&DocumentsLoaded::creditsError>("creditsError"));
            }
        };
        using Action = std::variant<DocumentsLoaded>;

        Action action;
        VOXLET_VALUE(Internal);
        static constexpr auto fields() { return std::make_tuple(field<&Internal::action>("action")); }
    };

    // What the window reports. Task carries no data, so a repeated one simply starts another load.
    struct View {
        // The window's content appeared: read the documents.
        struct Task { bool operator==(const Task&) const = default; };
        using Action = std::variant<Task>;

        Action action;
        VOXLET_VALUE(View);
        static constexpr auto fields() { return std::make_tuple(field<&View::action>("action")); }
    };

    using InternalAction = Internal::Action;
    using ViewAction = View::Action;
    using Action = std::variant<BindingAction<State>, Internal, View>;

    // Wraps twice, first into Internal and then into Action; the loading coroutine in the source
    // file sends its result through this.
    static Action internal(InternalAction action) { return Action(Internal{std::move(action)}); }
    static Action view(ViewAction action) { return Action(View{std::move(action)}); }
    // The tab is passed on as given, without a range check, so callers should use the tags above.
    static Action bindSelectedTab(int tab) {
        return Action(BindingAction<State>::set("selectedTab", &State::selectedTab, tab));
    }

    // Changes `state` in place and returns the work still to do: none for bindings and loaded
    // documents, the loading run for a view action.
    Effect<Action> reduce(State& state, const Action& action) const;
};

} // namespace voxlet::app
