#include "Voxlet/UI/Permissions/PermissionsSettingsView.hpp"

#include "Voxlet/UI/Permissions/PermissionStatusContent.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsPageHeader.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/PermissionGuidance.hpp"

#include <QVBoxLayout>

namespace voxlet::app {

namespace {
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
} // namespace

PermissionsSettingsView::PermissionsSettingsView(PageStore store, QWidget* parent)
    : QScrollArea(parent), store_(std::move(store)) {
    using V = PermissionsFeature::View;
    setObjectName(QStringLiteral("settings_page_permissions_scroll"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget();
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(20, 16, 20, 24);
    stack->setSpacing(16);
    stack->addWidget(new SettingsPageHeader(SettingsTab::permissions, qs(PermissionGuidance::settingsIntro)));
    const auto& state = store_.state();
    auto send = [store = store_](PermissionsFeature::View::Action action) {
        return [store, action] { store.send(PermissionsFeature::view(action)); };
    };
    content_ = new PermissionStatusContent(
        state.microphonePermission, state.isAccessibilityTrusted, qs(Constants::Accessibility::settingsPermissionMicRow),
        qs(Constants::Accessibility::settingsPermissionAccessibilityRow),
        qs(Constants::Accessibility::settingsAccessibilityListedCallout),
        {send(V::GrantMicrophoneTapped{}), send(V::OpenMicrophoneSettingsTapped{}),
         send(V::OpenAccessibilitySettingsTapped{})},
        page);
    content_->setSession(state.session);
    stack->addWidget(content_);
    stack->addStretch(1);
    setWidget(page);
    subscription_ = store_.observe([this](const PermissionsFeature::State& current) {
        content_->setReadings(current.microphonePermission, current.isAccessibilityTrusted);
        content_->setSession(current.session);
    });
}

void PermissionsSettingsView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    store_.send(PermissionsFeature::view(PermissionsFeature::View::OnAppear{}));
}

void PermissionsSettingsView::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    store_.send(PermissionsFeature::view(PermissionsFeature::View::OnDisappear{}));
}

} // namespace voxlet::app
