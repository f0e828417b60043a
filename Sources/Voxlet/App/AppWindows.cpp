#include "Voxlet/App/AppWindows.hpp"

#include "Voxlet/App/SettingsWindowLive.hpp"
#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Dependencies/VLogClient.hpp"
#include "Voxlet/Logic/About/AboutFeature.hpp"
#include "Voxlet/UI/About/AboutView.hpp"

#include <QVBoxLayout>
#include <QWidget>

namespace voxlet::app {

namespace {

QWidget* hostWindow(const QString& identifier, const QString& title, QWidget* content) {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setObjectName(identifier);
    window->setAccessibleName(title);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return window;
}

} // namespace

AppWindows::AppWindows(QObject* parent) : QObject(parent) {}

AppWindows::~AppWindows() { closeAll(); }

void AppWindows::closeAll() {
    SettingsWindowLive::destroy();
    delete about_.data();
}

void AppWindows::setSettingsStore(SettingsWindow::SettingsStore store, SettingsWindow::Pages pages) {
    settingsStore_ = std::move(store);
    settingsPages_ = std::move(pages);
}

QWidget* AppWindows::settingsWindow() const { return SettingsWindowLive::window(); }

void AppWindows::raise(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
    emit windowShown(window->objectName());
}

void AppWindows::showSettingsWindow(SettingsTab tab) {
    requestedTab_ = tab;
    if (!settingsStore_) {
        VLogClient::live().warning("AppWindows: Settings window asked for before the store exists; not opened");
        return;
    }
    settingsStore_->send(SettingsFeature::selectTab(tab));
    const bool first = SettingsWindowLive::window() == nullptr;
    SettingsWindow& window = SettingsWindowLive::show(*settingsStore_, settingsPages_);
    if (first && minimumSettingsWindow) {
        window.resize(SettingsWindow::windowMinimumWidth, SettingsWindow::windowMinimumHeight);
    }
    emit windowShown(window.objectName());
}

void AppWindows::showAboutWindow() {
    if (!about_) {
        AboutView::AboutStore store(AboutFeature::State{}, reducer(AboutFeature{}));
        about_ = hostWindow(QStringLiteral("about_window"), QString::fromLatin1(AboutView::title), new AboutView(store));
        about_->resize(AboutView::windowWidth, AboutView::windowHeight);
    }
    raise(about_);
}

void AppWindows::openWindow(const std::string& identifier) {
    if (identifier == "settings") {
        showSettingsWindow(requestedTab_);
    } else if (identifier == "about") {
        showAboutWindow();
    }
}

} // namespace voxlet::app
