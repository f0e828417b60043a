#include "Voxlet/UI/AccessibilityHiding.hpp"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

#include <vector>

namespace voxlet::app {

namespace {

constexpr const char* hiddenProperty = "voxletAccessibilityHidden";
constexpr const char* hidesChildrenProperty = "voxletHidesAccessibleChildren";

bool isHidden(const QAccessibleInterface* child) {
    return child && child->object() && child->object()->property(hiddenProperty).toBool();
}

// A container whose hidden children are left out of its list.
class FilteringAccessible final : public QAccessibleWidget {
public:
    explicit FilteringAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Client) {}

    int childCount() const override { return int(shown().size()); }
    QAccessibleInterface* child(int index) const override {
        const auto children = shown();
        return index >= 0 && index < int(children.size()) ? children[std::size_t(index)] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto children = shown();
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (children[i] == child) return int(i);
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (auto* child : shown()) {
            if (child->rect().contains(x, y)) return child;
        }
        return nullptr;
    }

private:
    // Asked anew each time: a container's children change as it is rebuilt.
    std::vector<QAccessibleInterface*> shown() const {
        std::vector<QAccessibleInterface*> children;
        const int count = QAccessibleWidget::childCount();
        for (int i = 0; i < count; ++i) {
            QAccessibleInterface* child = QAccessibleWidget::child(i);
            if (child && !isHidden(child)) children.push_back(child);
        }
        return children;
    }
};

class HiddenAccessible final : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        state.focusable = false;
        return state;
    }
    QString text(QAccessible::Text) const override { return {}; }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

QAccessibleInterface* hidingFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (object->property(hiddenProperty).toBool()) return new HiddenAccessible(widget);
    if (object->property(hidesChildrenProperty).toBool()) return new FilteringAccessible(widget);
    return nullptr;
}

// An interface Qt made before the property was set (setting an accessible
// name makes one while assistive technology listens) is dropped, so the
// next question reaches the factory.
template <typename Wanted>
void renew(QWidget& widget) {
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(&widget);
    if (existing && !dynamic_cast<Wanted*>(existing)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    }
}

} // namespace

void hideFromAccessibility(QWidget& widget) {
    static const bool installed = [] {
        QAccessible::installFactory(hidingFactory);
        return true;
    }();
    (void)installed;
    widget.setProperty(hiddenProperty, true);
    renew<HiddenAccessible>(widget);
    if (QWidget* parent = widget.parentWidget()) {
        parent->setProperty(hidesChildrenProperty, true);
        renew<FilteringAccessible>(*parent);
    }
}

} // namespace voxlet::app
