#include "Voxlet/UI/Lifecycle/QtApplicationWindows.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <vector>

namespace voxlet::app {

namespace {

bool isPanelType(Qt::WindowFlags flags) {
    switch (static_cast<Qt::WindowType>(static_cast<int>(flags & Qt::WindowType_Mask))) {
    case Qt::Tool:
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Drawer: return true;
    default: return false;
    }
}

// The widget a top-level window shows, when it is a widget window.
QWidget* widgetOf(QWindow* window) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowHandle() == window) return widget;
    }
    return nullptr;
}

ActivationPolicyWindowSnapshot snapshotOf(QWindow* window) {
    ActivationPolicyWindowSnapshot snapshot;
    if (QWidget* widget = widgetOf(window)) {
        snapshot.title = widget->windowTitle().toStdString();
        // Widgets carry their accessibility identifier as the object name,
        // which is also the window's identifier here.
        snapshot.identifier = widget->objectName().toStdString();
        snapshot.accessibilityID = snapshot.identifier;
        snapshot.isPanel = isPanelType(widget->windowFlags());
        snapshot.isVisible = widget->isVisible();
        return snapshot;
    }
    snapshot.title = window->title().toStdString();
    snapshot.identifier = window->objectName().toStdString();
    snapshot.accessibilityID = snapshot.identifier;
    snapshot.isPanel = isPanelType(window->flags());
    snapshot.isVisible = window->isVisible();
    return snapshot;
}

// Top-level windows that are not children of another window (a widget's
// native child windows are left out).
std::vector<QWindow*> topLevelWindows() {
    std::vector<QWindow*> windows;
    if (QGuiApplication::instance() == nullptr) return windows;
    for (QWindow* window : QGuiApplication::topLevelWindows()) windows.push_back(window);
    return windows;
}

// Hides of top-level windows, seen at the application: a widget window's
// hide reaches its QWindow as well, so only QWindow objects count.
class HideFilter final : public QObject {
public:
    explicit HideFilter(std::function<void()> changed) : changed_(std::move(changed)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched->isWindowType()) {
            auto* window = static_cast<QWindow*>(watched);
            if (window->parent() == nullptr) changed_();
        }
        return false;
    }

private:
    std::function<void()> changed_;
};

} // namespace

struct QtApplicationWindows::Impl {
    int activationPolicy = 1;
    std::vector<std::unique_ptr<HideFilter>> filters;
    std::vector<QMetaObject::Connection> connections;
};

QtApplicationWindows::QtApplicationWindows() : impl_(std::make_unique<Impl>()) {}

QtApplicationWindows::~QtApplicationWindows() {
    for (const auto& connection : impl_->connections) QObject::disconnect(connection);
    if (auto* application = QCoreApplication::instance()) {
        for (const auto& filter : impl_->filters) application->removeEventFilter(filter.get());
    }
}

std::vector<ActivationPolicyWindowSnapshot> QtApplicationWindows::windowSnapshots() const {
    std::vector<ActivationPolicyWindowSnapshot> snapshots;
    for (QWindow* window : topLevelWindows()) snapshots.push_back(snapshotOf(window));
    return snapshots;
}

int QtApplicationWindows::activationPolicy() const {
    return impl_->activationPolicy;
}

void QtApplicationWindows::setActivationPolicy(int policy) {
    impl_->activationPolicy = policy;
}

void QtApplicationWindows::activate() {
    for (QWindow* window : topLevelWindows()) {
        const auto snapshot = snapshotOf(window);
        if (!snapshot.isVisible || snapshot.isPanel) continue;
        if (QWidget* widget = widgetOf(window)) {
            widget->raise();
            widget->activateWindow();
        } else {
            window->raise();
            window->requestActivate();
        }
        return;
    }
}

void QtApplicationWindows::observeWindowChanges(std::function<void()> changed) {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr) return;
    impl_->connections.push_back(QObject::connect(application, &QGuiApplication::focusWindowChanged,
                                                  [changed](QWindow* window) {
                                                      if (window != nullptr) changed();
                                                  }));
    auto filter = std::make_unique<HideFilter>(std::move(changed));
    application->installEventFilter(filter.get());
    impl_->filters.push_back(std::move(filter));
}

void QtApplicationWindows::requestTermination() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::quit();
}

} // namespace voxlet::app
