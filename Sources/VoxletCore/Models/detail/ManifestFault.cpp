#include "VoxletCore/Models/detail/ManifestFault.hpp"

#include "VoxletCore/Models/ModelError.hpp"

#include <string_view>

namespace voxlet::detail {

namespace {

// The store's refusals of a size (the catalogue's, the downloader's and its
// transfer's), by the beginning of their texts.
constexpr std::string_view sizeRefusals[] = {
    "Invalid size in the manifest for ",
    "Invalid expected size for ",
    "Announced size ",
    "Incomplete download: received ",
    // An entry the catalogue lacks: the next reading may have it.
    "Missing: ",
};

} // namespace

bool isManifestFault(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const ModelError& error) {
        switch (error.kind()) {
        case ModelError::Kind::integrityFailure:
        case ModelError::Kind::insufficientSpace:
            return true;
        case ModelError::Kind::unknown:
            for (const auto refusal : sizeRefusals) {
                if (std::string_view(error.text()).starts_with(refusal)) return true;
            }
            return false;
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

} // namespace voxlet::detail
