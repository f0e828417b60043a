#include "Voxlet/UI/SettingsWindow/SettingsRowButton.hpp"

#include "Voxlet/UI/ReduceMotion.hpp"

#include <QChildEvent>
#include <QLayout>
#include <QPainter>
#include <QVariantAnimation>

namespace voxlet::app {

SettingsRowButton::SettingsRowButton(QWidget* parent) : QAbstractButton(parent) {
    style_.reduceMotion = ReduceMotion::isEnabled();
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    animation_ = new QVariantAnimation(this);
    animation_->setEasingCurve(SettingsRowButtonStyle::easeOut());
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        displayed_ = value.toDouble();
        update();
    });
    connect(this, &QAbstractButton::pressed, this, [this] { followState(style_.pressChangeMilliseconds()); });
    connect(this, &QAbstractButton::released, this, [this] { followState(style_.pressChangeMilliseconds()); });
}

bool SettingsRowButton::isAnimatingHighlight() const { return animation_->state() == QAbstractAnimation::Running; }

QSize SettingsRowButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(0, 0); }

QSize SettingsRowButton::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(0, 0); }

void SettingsRowButton::followState(int milliseconds) {
    const double target = style_.fillOpacity(isDown());
    animation_->stop();
    if (milliseconds <= 0 || target == displayed_) {
        displayed_ = target;
        update();
        return;
    }
    animation_->setDuration(milliseconds);
    animation_->setStartValue(displayed_);
    animation_->setEndValue(target);
    animation_->start();
}

void SettingsRowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    SettingsRowButtonStyle::paintHighlight(painter, QRectF(rect()), palette(), displayed_);
}

void SettingsRowButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    style_.isHovered = true;
    followState(style_.hoverChangeMilliseconds());
}

void SettingsRowButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    style_.isHovered = false;
    followState(style_.hoverChangeMilliseconds());
}

void SettingsRowButton::childEvent(QChildEvent* event) {
    QAbstractButton::childEvent(event);
    // The content only shows; every click belongs to the row.
    if (event->added() && event->child()->isWidgetType()) {
        static_cast<QWidget*>(event->child())->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

} // namespace voxlet::app
