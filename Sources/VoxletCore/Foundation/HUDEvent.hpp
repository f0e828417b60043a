#pragma once

#include "VoxletCore/Export.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

// What a status shows: recording, transcribing or reading.
enum class HUDStatusKind : std::uint8_t { recording, transcribing, reading };

// The colour family of the capsule.
enum class HUDAccent : std::uint8_t { success, danger, listen, work, speak };

// A status of a kind (stays until replaced or hidden), or a toast (shown for
// its duration).
class VOXLET_CORE_EXPORT HUDRole {
public:
    static constexpr HUDRole status(HUDStatusKind kind) noexcept { return HUDRole(kind); }
    static constexpr HUDRole toast() noexcept { return HUDRole(std::nullopt); }

    constexpr bool isStatus() const noexcept { return statusKind_.has_value(); }
    // The kind of a status; none for a toast.
    constexpr std::optional<HUDStatusKind> statusKind() const noexcept { return statusKind_; }

    friend constexpr bool operator==(const HUDRole&, const HUDRole&) = default;

private:
    constexpr explicit HUDRole(std::optional<HUDStatusKind> kind) noexcept : statusKind_(kind) {}
    std::optional<HUDStatusKind> statusKind_;
};

// The closed set of on-screen notices, with the text, symbol, accent,
// display time and role of each. The raw value is the case name.
class VOXLET_CORE_EXPORT HUDEvent {
public:
    enum Case : std::uint8_t {
        recordingStarted,
        recordingStopped,
        transcribing,
        reading,
        readingStopped,
        extractionFailed,
        transcriptionEmpty,
        copiedToClipboard,
        insertedIntoActiveField,
        microphoneDenied,
        modelsMissing,
        downloadStarted,
        downloadCompleted,
        deviceChanged,
        languageNotSupported,
        error,
        initializationCompleted,
        modelBusy,
        alreadyRecording,
        alreadyTranscribing,
        playbackInProgress,
        interrupted,
        // Listen found no input device at all (only monitors of outputs):
        // nothing was refused, so it is no microphoneDenied.
        microphoneNotFound,
    };
    static constexpr std::size_t caseCount = 23;

    constexpr HUDEvent(Case value) noexcept : value_(value) {}
    constexpr operator Case() const noexcept { return value_; }

    static const std::array<HUDEvent, caseCount>& allCases();
    // The case name, matched exactly.
    static std::optional<HUDEvent> fromRawValue(std::string_view raw);
    std::string_view rawValue() const noexcept;

    std::string_view message() const noexcept;
    // A system symbol name.
    std::string_view icon() const noexcept;
    HUDAccent accent() const noexcept;
    // Seconds a toast stays on screen; 0 for a status.
    double duration() const noexcept;
    HUDRole role() const noexcept;
    // Whether the notice may replace a status that is on screen.
    bool interruptsStatus() const noexcept;

    // The message with the detail: the detail alone for `reading` (a voice's
    // persona name), "message (detail)..." while transcribing, else
    // "message (detail)".
    std::string resolvedMessage(std::optional<std::string_view> detail) const;

private:
    Case value_;
};

} // namespace voxlet

template <>
struct std::hash<voxlet::HUDEvent> {
    std::size_t operator()(voxlet::HUDEvent event) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<voxlet::HUDEvent::Case>(event)));
    }
};
