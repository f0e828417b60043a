#pragma once

#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app {

// The program's entries on the session bus, where other programs (and a
// second `voxlet`) hand it a text to read or ask for its settings window:
// the name "com.voxlet.Voxlet", the object "/com/voxlet/Voxlet", the
// interface "com.voxlet.Voxlet". Lives on the GUI thread; the calls arrive
// there.
//
// The running program claims the name before anything else of it exists (the
// name is what makes it the one instance of the session). Calls that arrive
// before the handlers are there wait, unanswered, and run in their order once
// `setHandlers` is called; their callers get the answer then.
class VoxletDBusService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.voxlet.Voxlet")
public:
    static constexpr const char* serviceName = "com.voxlet.Voxlet";
    static constexpr const char* objectPath = "/com/voxlet/Voxlet";
    static constexpr const char* interfaceName = "com.voxlet.Voxlet";

    struct Handlers {
        // The Services entry: the text as a pasteboard would have held it.
        std::function<void(std::optional<std::string> text)> readSelectionFromService;
        // The intent: absent means no parameter.
        std::function<void(std::optional<std::string> text)> processText;
        // A second start without a request: the settings window comes up.
        std::function<void()> openSettings;
        // The command route of the hot keys (`voxlet --toggle-listen`,
        // `voxlet --read-selection`, a desktop's own shortcut running them):
        // each acts as its hot key's release does.
        std::function<void()> toggleListen;
        std::function<void()> readSelection;
    };

    // Ready at once: calls run as they arrive.
    explicit VoxletDBusService(Handlers handlers, QObject* parent = nullptr);
    // Not ready: calls wait until `setHandlers`.
    explicit VoxletDBusService(QObject* parent = nullptr);
    ~VoxletDBusService() override;

    enum class Claim {
        owned,       // this process holds the name and serves the object
        heldElsewhere, // another process holds the name
        noBus        // the session bus cannot be reached
    };
    // Exports the object, then asks for the name without queueing for it;
    // the bus's answer decides. Anything but `owned` leaves nothing exported.
    Claim claimOnSessionBus();
    // The same as a yes or no.
    bool registerOnSessionBus() { return claimOnSessionBus() == Claim::owned; }
    bool isRegistered() const { return registered_; }
    // The calls waiting for the handlers.
    std::size_t waitingCount() const { return waiting_.size(); }

    // The handlers from now on; the calls that waited run first, in order.
    // An entry without a handler answers with an error.
    void setHandlers(Handlers handlers);
    // The program ends: the calls that waited are answered with an error
    // saying so, and later calls find no entry.
    void close();

    enum class Forwarding { delivered, noInstance, failed };
    // How long a second process waits for the running instance's answer: a
    // starting one answers once it is ready for the call.
    static constexpr std::chrono::seconds answerBound{30};
    // What a second process does: calls the running instance's method, with
    // one string argument (`argument` empty gives an empty string), or none
    // when `withArgument` is false. Waits for the answer, at most
    // `answerBound` (then `error` says so, with the bound).
    static Forwarding forward(const QString& method, const QString& argument, QString* error = nullptr,
                              bool withArgument = true);
    // Whether another process holds the name.
    static bool isNameTaken();
    // Whether the session bus can start the program for the name: a service
    // file for it is installed where the bus looks (ListActivatableNames).
    static bool isActivatable();
    // Asks the bus to start the program for the name (StartServiceByName)
    // and waits until the started program holds it; false, with the bus's
    // reason in `error`, when it did not start.
    static bool activate(QString* error = nullptr);
    // Waits until another process holds the name, at most `timeout`.
    static bool waitForName(std::chrono::milliseconds timeout);
    // Whether a session bus is configured for this process (its address is
    // set, or the user's bus socket exists); without one nothing tries to
    // reach, or start, a bus.
    static bool sessionBusConfigured();

public slots:
    Q_SCRIPTABLE void ReadSelectionFromService(const QString& text);
    // An empty text stands for no parameter: the clipboard's text is read.
    Q_SCRIPTABLE void ProcessText(const QString& text);
    Q_SCRIPTABLE void OpenSettings();
    Q_SCRIPTABLE void ToggleListen();
    Q_SCRIPTABLE void ReadSelection();

private:
    enum class Entry { readSelectionFromService, processText, openSettings, toggleListen, readSelection };
    struct Waiting {
        Entry entry;
        QString text;
        QDBusMessage message;
    };
    void arrive(Entry entry, const QString& text);
    // Runs the entry; false when it has no handler.
    bool perform(Entry entry, const QString& text);
    // Answers every call that waited with that error.
    void refuseWaiting(const QString& errorName, const QString& reason);

    Handlers handlers_;
    bool ready_ = false;
    bool registered_ = false;
    std::vector<Waiting> waiting_;
};

} // namespace voxlet::app
