#pragma once

// What a ChildAction needs of its child's action, compiled in the child's
// .cpp only. The child's .cpp includes this header and says, inside
// namespace voxlet::app:
//
//     VOXLET_CHILD_ACTION(AudioEngineFeature)
//
// Forgetting it is a link error naming detail::boxChildAction<TheFeature>.

#include "Voxlet/Logic/Composable/ChildAction.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"

#include <memory>
#include <string>
#include <utility>

namespace voxlet::app::detail {

template <class Feature>
std::shared_ptr<const ChildActionBox<Feature>> boxChildAction(typename Feature::Action&& action) {
    return std::make_shared<const ChildActionBox<Feature>>(ChildActionBox<Feature>{std::move(action)});
}

template <class Feature>
bool childActionsEqual(const ChildActionBox<Feature>* one, const ChildActionBox<Feature>* other) {
    return one->action == other->action;
}

template <class Feature>
std::string describeChildAction(const ChildActionBox<Feature>* box) {
    return describe(box->action);
}

} // namespace voxlet::app::detail

#define VOXLET_CHILD_ACTION(Feature)                                                                             \
    template std::shared_ptr<const detail::ChildActionBox<Feature>> detail::boxChildAction<Feature>(            \
        Feature::Action&&);                                                                                      \
    template bool detail::childActionsEqual<Feature>(const detail::ChildActionBox<Feature>*,                    \
                                                     const detail::ChildActionBox<Feature>*);                    \
    template std::string detail::describeChildAction<Feature>(const detail::ChildActionBox<Feature>*);
