/*
 * Runs the setup window: show builds it once around the store's setup branch, then fits and raises
 * it, and close deletes it and lets go of the store. In between, each activation of the
 * application posts another show while the setup is incomplete. Requests made through the client,
 * the view's own included, run as later jobs on the main actor, so they look up the object and the
 * store when they run.
 */
#include "Voxlet/App/SetupWindowLive.hpp"
#include "Voxlet/UI/General/GeneralSettingsView.hpp"

#include "Voxlet/App/AppCompositionRoot.hpp"

#include "Voxlet/UI/Setup/SetupView.hpp"
#include "Voxlet/UI/Setup/SetupWindowMetrics.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include "Concurrency/MainActor.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace voxlet::app {

SetupWindowLive::SetupWindowLive(AppLifecycleClient appLifecycle, HelpClient help, bool isRunningTests)
    : appLifecycle_(std::move(appLifecycle)), help_(std::move(help)), isRunningTests_(isRunningTests) {}

// The flag turns false first. Jobs already posted hold their own share of it, so they can still
// read it after this object is gone and then do nothing.
SetupWindowLive::~SetupWindowLive() {
    *alive_ = false;
    // The connection belongs to the application object and captures this, so it would outlive this
    // object if it were not cut here.
    stopObservingAppActivation();
    delete window_.data();
}

SetupWindowClient SetupWindowLive::client(std::function<const RootStore*()> store,
                                          std::function<SetupWindowLive*()> live) {
    SetupWindowClient client;
    client.show = [store, live] {
        // Both lookups happen inside the job, since the object or the store may appear or vanish
        // between the call and the run.
        concurrency::MainActor::executor().post([store, live] {
            auto* glue = live();
            const auto* root = store();
            if (glue != nullptr && root != nullptr) glue->show(*root);
        });
    };
    // Being posted, a close requested by the view deletes the window only after the view's own
    // handler has returned.
    client.close = [live] {
        concurrency::MainActor::executor().post([live] {
            if (auto* glue = live()) glue->close();
        });
    };
    client.fitToContent = [live] {
        concurrency::MainActor::executor().post([live] {
            if (auto* glue = live()) glue->fitToContent();
        });
    };
    return client;
}

void SetupWindowLive::show(const RootStore& store) {
    // Kept on every show, as the view's client, the fitting and the activation handler read the
    // store from here.
    store_ = store;
    if (!window_) {
        auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        window->setObjectName(QString::fromLatin1(identifier));
        window->setAccessibleName(QString::fromLatin1(title));
        window->setWindowTitle(QString::fromLatin1(title));
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The view's requests run later on the main actor: one that comes
        // after this object is gone finds nothing.
        SetupWindowClient self = client(
            [this, alive = alive_]() -> const RootStore* { return *alive && store_ ? &*store_ : nullptr; },
            [this, alive = alive_]() -> SetupWindowLive* { return *alive ? this : nullptr; });
        const auto& instances = AppCompositionRoot::liveValueInstances(__FILE__, __LINE__);
        const auto config = instances.config;
        const auto routes = instances.routes;
        const auto general = GeneralSettingsView::Desktop::live(config, routes);
        layout->addWidget(new SetupView(store.scope(&AppFeature::State::setup, actionCase<AppFeature::Action, AppFeature::Setup>()),
                                        self, help_, DesktopShortcutsRow::live(config, routes),
                                        SetupView::LoginItem{general.isLaunchAtLoginEnabled, general.setLaunchAtLogin}));
        // This height only serves the centring below; fitToContent then sets the real one.
        window->resize(SetupWindowMetrics::width, 252);
        if (const auto* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // With a width of 520 and an available area of 1920 by 1040 at the origin, the centre
            // is (959, 519) and the window goes to (699, 393).
            window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
        }
        window_ = window;
        // Started only when the window is made, so later shows leave the existing connection in
        // place.
        startObservingAppActivation();
    }
    fitToContent();
    raise();
}

void SetupWindowLive::fitToContent() {
    if (!window_ || !store_) return;
    // As tall as the view lays its content out.
    const auto* view = window_->findChild<SetupView*>();
    // Without a setup view in the window, the height follows from the phase of the store's setup
    // state.
    const int height = view ? view->fittedHeight()
                            : SetupWindowMetrics::windowHeight(SetupWindowMetrics::phase(store_->state().setup));
    window_->setFixedSize(SetupWindowMetrics::width, height);
    // Grown for a later phase, it stays inside the screen's available area
    // (the title bar and the frame included).
    const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // Before the native window exists, the frame's margins count as zero.
    const QMargins margins = window_->windowHandle() ? window_->windowHandle()->frameMargins() : QMargins();
    // The position of a top-level window is its frame's corner, so the size has to include the
    // frame too: 520 by 300 with a title bar of 30 and no other margins gives 520 by 330.
    const QRect frame(window_->pos(), window_->size().grownBy(margins));
    const QPoint place = SetupWindowMetrics::placedInside(frame, screen->availableGeometry());
    if (place != window_->pos()) window_->move(place);
}

void SetupWindowLive::raise() {
    if (!window_) return;
    window_->show();
    window_->raise();
    // Under unit tests the window shows, but the application is not
    // brought forward.
    if (!isRunningTests_ || Constants::App::isUITest()) window_->activateWindow();
    // Called after the window is shown, and in close after it is gone, so the policy is updated
    // against the window's new state.
    if (appLifecycle_.updateActivationPolicy) appLifecycle_.updateActivationPolicy();
}

// Cuts an earlier connection first, so at most one is live and an activation posts one show.
void SetupWindowLive::startObservingAppActivation() {
    stopObservingAppActivation();
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr) return;
    becameActive_ = QObject::connect(application, &QGuiApplication::applicationStateChanged, application,
                                     [this](Qt::ApplicationState state) {
                                         if (state != Qt::ApplicationActive) return;
                                         concurrency::MainActor::executor().post([this, alive = alive_] {
                                             if (!*alive) return;
                                             // A window the user closed from its title bar is only
                                             // hidden and the store is still held, so the next
                                             // activation brings it back until the setup is
                                             // complete.
                                             if (store_ && !store_->state().setup.didCompleteSetup) show(*store_);
                                         });
                                     });
}

void SetupWindowLive::stopObservingAppActivation() {
    if (becameActive_) QObject::disconnect(becameActive_);
    becameActive_ = {};
}

// Ends the observing before the window goes. An activation job already queued then finds no store
// and does not bring the window back.
void SetupWindowLive::close() {
    stopObservingAppActivation();
    if (window_) window_->close();
    // Deleting clears the QPointer, so a later show builds a new window and observes again.
    delete window_.data();
    store_.reset();
    if (appLifecycle_.updateActivationPolicy) appLifecycle_.updateActivationPolicy();
}

} // namespace voxlet::app
