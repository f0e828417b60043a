/*
 * Holds the single explicit instantiation behind the header's extern template declaration.
 */
#include "AppTestStore.hpp"

namespace voxlet::app {

template class TestStore<AppFeature::State, AppFeature::Action>;

} // namespace voxlet::app
