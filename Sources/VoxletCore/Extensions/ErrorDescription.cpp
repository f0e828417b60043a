#include "VoxletCore/Extensions/ErrorDescription.hpp"

#include "Base/Error.hpp"

namespace voxlet {

std::string errorDescription(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.description();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace voxlet
