#include "Voxlet/UI/TrayMenu.hpp"

#include "Voxlet/Desktop/HotKeyDescription.hpp"
#include "Voxlet/UI/BundledIcon.hpp"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QWidgetAction>
#include <QLabel>

namespace voxlet::app {

TrayMenu::TrayMenu(QObject* parent) : QObject(parent) {
    menu_ = new QMenu();
    menu_->setObjectName("menuBarMenu");
    trayIcon_ = new QSystemTrayIcon(this);
    setIconName("waveform");
    trayIcon_->setToolTip(QStringLiteral("Voxlet"));
    trayIcon_->setContextMenu(menu_);
    trayIcon_->show();
}

TrayMenu::~TrayMenu() {
    delete menu_;
}

void TrayMenu::setIconName(const std::string& name) {
    if (name == iconName_) return;
    iconName_ = name;
    trayIcon_->setIcon(BundledIcon::icon(QString::fromStdString(name)));
}

void TrayMenu::render(const std::vector<TrayMenuEntry>& entries) {
    if (entries == shown_ && !menu_->actions().isEmpty()) return;
    shown_ = entries;
    menu_->clear();
    for (const auto& entry : entries) {
        switch (entry.kind) {
        case TrayMenuEntry::Kind::divider: menu_->addSeparator(); break;
        case TrayMenuEntry::Kind::text: {
            auto* action = menu_->addAction(QString::fromStdString(entry.title));
            action->setEnabled(false);
            break;
        }
        case TrayMenuEntry::Kind::statusLine: {
            auto* label = new QLabel(QString::fromStdString(entry.title));
            label->setContentsMargins(8, 2, 8, 2);
            QFont font = label->font();
            font.setPointSizeF(font.pointSizeF() * 0.85);
            label->setFont(font);
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, entry.colour == TrayMenuEntry::Colour::red
                                                       ? QColor(Qt::red)
                                                       : palette.color(QPalette::Disabled, QPalette::WindowText));
            label->setPalette(palette);
            auto* action = new QWidgetAction(menu_);
            action->setDefaultWidget(label);
            action->setText(QString::fromStdString(entry.title));
            action->setEnabled(false);
            menu_->addAction(action);
            break;
        }
        case TrayMenuEntry::Kind::button: {
            // The hot key shows as this desktop names it ("Super+5"); the menu
            // draws the text after the tab as the key equivalent. A QKeySequence
            // would say "Meta" for Super.
            QString text = QString::fromStdString(entry.title);
            if (entry.shortcut) {
                if (const auto description = hotKeyDescription(*entry.shortcut)) {
                    text += QLatin1Char('\t') + QString::fromStdString(*description);
                }
            }
            auto* action = menu_->addAction(text);
            action->setObjectName(QString::fromStdString(entry.identifier));
            action->setEnabled(entry.enabled);
            const auto command = entry.command;
            connect(action, &QAction::triggered, this, [this, command] { emit commandChosen(command); });
            break;
        }
        }
    }
}

} // namespace voxlet::app
