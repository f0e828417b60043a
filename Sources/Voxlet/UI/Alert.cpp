#include "Voxlet/UI/Alert.hpp"

#include "Voxlet/UI/Permissions/PermissionGuideSection.hpp"

#include <QAbstractButton>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

namespace voxlet::app {

int runAlertModally(const Alert& alert) {
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setText(QString::fromStdString(alert.messageText));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    std::vector<QAbstractButton*> buttons;
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        buttons.push_back(box.addButton(QString::fromStdString(alert.buttons[i]),
                                        i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    }
    if (!buttons.empty()) box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    if (alert.accessory == Alert::Accessory::accessibilityGuide) {
        // Below the texts, in their column.
        if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
            grid->addWidget(new PermissionAccessibilityAlertAccessory(&box), grid->rowCount(), 1, 1, 1);
        }
    }
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) return alertFirstButtonReturn + static_cast<int>(i);
    }
    return 0;
}

} // namespace voxlet::app
