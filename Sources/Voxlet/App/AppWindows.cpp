#include "Voxlet/App/AppWindows.hpp"

#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Dependencies/VLogClient.hpp"
#include "Voxlet/Logic/Settings/AboutFeature.hpp"
#include "Voxlet/Logic/Settings/HistoryFeature.hpp"
#include "Voxlet/UI/AboutView.hpp"
#include "Voxlet/UI/HistoryView.hpp"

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

AppWindows::~AppWindows() {
    delete settings_.data();
    delete about_.data();
}

void AppWindows::raise(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
    emit windowShown(window->objectName());
}

void AppWindows::showSettingsWindow(SettingsTab tab) {
    requestedTab_ = tab;
    if (!settings_) {
        HistoryView::HistoryStore store(HistoryFeature::State::initial(), reducer(HistoryFeature{}));
        settings_ = hostWindow(QStringLiteral("settings_window"), QStringLiteral("Settings"), new HistoryView(store));
        if (minimumSettingsWindow) {
            settings_->resize(750, 500);
        } else {
            settings_->resize(720, 560);
        }
    }
    if (tab != SettingsTab::history) {
        VLogClient::live().info("AppWindows: Settings window opened on the History page; asked for the " +
                                std::string(tab.displayName()) + " page");
    }
    raise(settings_);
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
