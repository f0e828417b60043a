/*
 * Makes a cancellation id and reads a dependency through types private to this file, so that
 * callers can compare them with their own.
 */
#include "TypeKeyElsewhere.hpp"

namespace voxlet::app::test {
namespace {

enum class CancelID { refresh };
struct Greeting {
    using Value = std::string;
    static Value liveValue() { return "elsewhere"; }
};

} // namespace

app::CancelID refreshIDElsewhere() { return app::CancelID(CancelID::refresh); }

std::string greetingElsewhere(const DependencyValues& values) { return values.get<Greeting>(); }

} // namespace voxlet::app::test
