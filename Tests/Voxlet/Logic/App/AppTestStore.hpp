#pragma once

#include "Voxlet/Logic/App/AppFeature.hpp"
#include "Voxlet/Logic/Composable/TestStore.hpp"

namespace voxlet::app {

// The root's test store is compiled once, in the logic tests' support
// library (AppTestStore.cpp): a test unit that names it compiles none of its
// members, and so none of the root's store machinery.
extern template class TestStore<AppFeature::State, AppFeature::Action>;

namespace test {
using AppTestStore = TestStore<AppFeature::State, AppFeature::Action>;
} // namespace test

} // namespace voxlet::app
