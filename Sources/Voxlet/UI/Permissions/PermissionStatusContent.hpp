#pragma once

#include "Voxlet/Logic/Dependencies/SessionRouteReading.hpp"
#include "Voxlet/Logic/Dependencies/SetupMicrophonePermission.hpp"

#include <QString>
#include <QWidget>

#include <functional>

namespace voxlet::app {

class SetupPermissionRow;

// The permission panel shared by the Permissions page and the setup window:
// the microphone and Accessibility rows in a grouped panel and, while posted
// keys are unavailable, the guidance below it (a Wayland session's own where
// the session is one), then the session's routes.
class PermissionStatusContent final : public QWidget {
public:
    struct Actions {
        std::function<void()> onGrantMicrophone;
        std::function<void()> onOpenMicrophoneSettings;
        std::function<void()> onOpenAccessibilitySettings;
    };

    PermissionStatusContent(SetupMicrophonePermission microphonePermission, bool isAccessibilityTrusted,
                            QString microphoneRowID, QString accessibilityRowID, QString repairCalloutID,
                            Actions actions, QWidget* parent = nullptr);

    // Redraws the rows for new readings.
    void setReadings(SetupMicrophonePermission microphonePermission, bool isAccessibilityTrusted);
    void setSession(const SessionRouteReading& session);

    SetupPermissionRow* microphoneRow() const { return microphoneRow_; }
    SetupPermissionRow* accessibilityRow() const { return accessibilityRow_; }
    // Null while trusted.
    QWidget* guidance() const { return guidance_; }
    // Null until the session's routes have been read.
    QWidget* routes() const { return routes_; }

private:
    void rebuild();

    SetupMicrophonePermission microphonePermission_;
    bool isAccessibilityTrusted_;
    QString microphoneRowID_, accessibilityRowID_, repairCalloutID_;
    Actions actions_;
    SessionRouteReading session_;
    QWidget* body_ = nullptr;
    SetupPermissionRow* microphoneRow_ = nullptr;
    SetupPermissionRow* accessibilityRow_ = nullptr;
    QWidget* guidance_ = nullptr;
    QWidget* routes_ = nullptr;
};

} // namespace voxlet::app
