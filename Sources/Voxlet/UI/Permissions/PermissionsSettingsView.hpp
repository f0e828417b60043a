#pragma once

#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Permissions/PermissionsFeature.hpp"

#include "Concurrency/Subscription.hpp"

#include <QScrollArea>

namespace voxlet::app {

class PermissionStatusContent;

// The Permissions page: its header and the permission panel, kept current
// while shown (appearing starts the page's polling, hiding stops it).
class PermissionsSettingsView final : public QScrollArea {
public:
    using PageStore = Store<PermissionsFeature::State, PermissionsFeature::Action>;

    explicit PermissionsSettingsView(PageStore store, QWidget* parent = nullptr);

    PermissionStatusContent* content() const { return content_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    PageStore store_;
    PermissionStatusContent* content_ = nullptr;
    concurrency::Subscription subscription_;
};

} // namespace voxlet::app
