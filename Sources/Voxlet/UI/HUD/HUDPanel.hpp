#pragma once

#include <QRect>
#include <QWidget>

namespace voxlet::app {

// A window of the overlay: top level, frameless, above the others, never
// taking the focus nor activating on show, translucent; placed by us (moved
// before it is shown) and left unmanaged by the window manager. It holds
// one content widget at a time, which fills it.
class HUDPanel final : public QWidget {
public:
    // `capsuleRadius` is the corner radius of the content's capsule, for the
    // window's shape when no compositor draws its transparent margin.
    HUDPanel(const QString& objectName, double capsuleRadius, bool compositing);

    // Replaces the content (the previous one is deleted once its events
    // have run: it may be the sender of the click that caused this).
    void setContent(QWidget* content);
    void clearContent();
    QWidget* content() const { return content_; }

    // Writes the frame only when it differs; whether it wrote it.
    bool setFrame(const QRect& frame);
    int frameWrites() const { return frameWrites_; }

    // Clicks pass through to the window below (a toast) or reach the
    // buttons (a status). Toggled on the native window, which
    // setWindowFlags would recreate and hide.
    void setIgnoresMouseEvents(bool ignores);
    bool ignoresMouseEvents() const { return ignoresMouseEvents_; }

    // Maps it without activation, above the others; the first map asks the
    // window manager to keep it on every workspace.
    void orderFront();
    void orderOut();

    // The window's opacity where a compositor applies it.
    void setAlpha(double alpha);

    bool compositing() const { return compositing_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateShape();

    QWidget* content_ = nullptr;
    double capsuleRadius_;
    bool compositing_;
    bool ignoresMouseEvents_ = false;
    bool askedForAllWorkspaces_ = false;
    int frameWrites_ = 0;
};

} // namespace voxlet::app
