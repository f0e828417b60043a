#include "Voxlet/UI/App/TrayMenu.hpp"

#include "Voxlet/Desktop/HotKeyDescription.hpp"
#include "Voxlet/UI/BundledIcon.hpp"

#include <functional>

#include <QAction>
#include <QEvent>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidgetAction>
#include <QLabel>

namespace voxlet::app {

namespace {

// Runs `onClick` when the watched widget is clicked: a status line drawn as a
// label still opens what it names.
class ClickFilter : public QObject {
public:
    ClickFilter(std::function<void()> onClick, QObject* parent) : QObject(parent), onClick_(std::move(onClick)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            onClick_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onClick_;
};

} // namespace

TrayMenu::TrayMenu(QObject* parent) : QObject(parent) {
    menu_ = new QMenu();
    menu_->setObjectName("menuBarMenu");
    trayIcon_ = new QSystemTrayIcon(this);
    setIconName("waveform");
    trayIcon_->setToolTip(QStringLiteral("Voxlet"));
    trayIcon_->setContextMenu(menu_);
    // A left click opens the same menu as the right one (the tray hosts
    // pass it on as a trigger); the owner refreshes it first.
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger) return;
        emit aboutToShowMenu();
        const QRect area = trayIcon_->geometry();
        menu_->popup(area.isValid() ? area.bottomLeft() : QCursor::pos());
    });
    connect(menu_, &QMenu::aboutToShow, this, &TrayMenu::aboutToShowMenu);
    // After the close, once a chosen entry's action has run: the entries
    // that came while it was open.
    connect(menu_, &QMenu::aboutToHide, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (!pending_ || menu_->isVisible()) return;
            auto entries = std::move(*pending_);
            pending_.reset();
            render(entries);
        });
    });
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
    if (menu_->isVisible() && !menu_->actions().isEmpty()) {
        pending_ = entries;
        return;
    }
    pending_.reset();
    if (entries == shown_ && !menu_->actions().isEmpty()) return;
    rebuild(entries);
}

void TrayMenu::rebuild(const std::vector<TrayMenuEntry>& entries) {
    shown_ = entries;
    // The old submenus go with their actions.
    for (auto* submenu : menu_->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) submenu->deleteLater();
    menu_->clear();
    fill(menu_, entries);
}

void TrayMenu::fill(QMenu* menu, const std::vector<TrayMenuEntry>& entries) {
    for (const auto& entry : entries) {
        switch (entry.kind) {
        case TrayMenuEntry::Kind::divider: menu->addSeparator(); break;
        case TrayMenuEntry::Kind::text: {
            auto* action = menu->addAction(QString::fromStdString(entry.title));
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
            auto* action = new QWidgetAction(menu);
            action->setDefaultWidget(label);
            action->setText(QString::fromStdString(entry.title));
            action->setEnabled(entry.command != TrayMenuCommand::none);
            if (entry.command != TrayMenuCommand::none) {
                action->setObjectName(QString::fromStdString(entry.identifier));
                label->setCursor(Qt::PointingHandCursor);
                const auto command = entry.command;
                auto choose = [this, menu, command] {
                    menu->close();
                    emit commandChosen(command);
                };
                connect(action, &QAction::triggered, this, choose);
                label->installEventFilter(new ClickFilter(choose, label));
            }
            menu->addAction(action);
            break;
        }
        case TrayMenuEntry::Kind::submenu: {
            auto* submenu = new QMenu(QString::fromStdString(entry.title), menu);
            submenu->setObjectName(QString::fromStdString(entry.identifier));
            submenu->menuAction()->setObjectName(QString::fromStdString(entry.identifier));
            fill(submenu, entry.children);
            menu->addMenu(submenu);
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
            auto* action = menu->addAction(text);
            action->setObjectName(QString::fromStdString(entry.identifier));
            action->setEnabled(entry.enabled);
            const auto command = entry.command;
            const auto voiceID = entry.voiceID;
            connect(action, &QAction::triggered, this, [this, command, voiceID] {
                emit commandChosen(command);
                if (command == TrayMenuCommand::selectVoice) emit voiceChosen(voiceID);
            });
            break;
        }
        }
    }
}

} // namespace voxlet::app
