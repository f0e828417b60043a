#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace voxlet::app {

// The program's entries on the session bus, where other programs (and a
// second `voxlet` started with --read-text or --process-text) hand it a text
// to read: the name "com.voxlet.Voxlet", the object "/com/voxlet/Voxlet",
// the interface "com.voxlet.Voxlet". Lives on the GUI thread; the calls
// arrive there.
class VoxletDBusService : public QObject {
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
    };

    explicit VoxletDBusService(Handlers handlers, QObject* parent = nullptr);
    ~VoxletDBusService() override;

    // Exports the object and claims the name; false (and nothing exported)
    // when the bus cannot be reached or another process holds the name.
    bool registerOnSessionBus();
    bool isRegistered() const { return registered_; }

    enum class Forwarding { delivered, noInstance, failed };
    // What a second process does: calls the running instance's method, with
    // one string argument (`argument` empty gives an empty string).
    static Forwarding forward(const QString& method, const QString& argument, QString* error = nullptr);
    // Whether another process holds the name.
    static bool isNameTaken();

public slots:
    Q_SCRIPTABLE void ReadSelectionFromService(const QString& text);
    // An empty text stands for no parameter: the clipboard's text is read.
    Q_SCRIPTABLE void ProcessText(const QString& text);

private:
    Handlers handlers_;
    bool registered_ = false;
};

} // namespace voxlet::app
