/*
 * Builds one voice's row from a single reading of the store's state, with two sibling buttons: one
 * selects the voice, the other plays or stops its sample. A click sends an action carrying the
 * voice and changes nothing in the row, which has no subscription of its own. The selection button
 * also gets a custom accessibility interface, found through properties set on the widget, so that
 * it is read as one selectable element instead of a button full of labels.
 */
#include "Voxlet/UI/Voices/VoicePersonaRow.hpp"

#include "Voxlet/UI/BundledIcon.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsRowButton.hpp"
#include "Voxlet/UI/Voices/VoiceAvatarView.hpp"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace voxlet::app {

namespace {

// These two dynamic properties carry data from presentAsSelectable to the accessibility code: the
// first marks the widgets the factory answers for, the second holds the state to report.
constexpr const char* selectableProperty = "voxletSelectableRow";
constexpr const char* selectedProperty = "voxletSelected";
constexpr int previewSide = 28;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A row's button as one element: its accessible name in place of its
// children's texts, the "selected" state of the chosen voice, and the press
// action that clicks it.
class SelectableRowAccessible final : public QAccessibleWidget {
public:
    explicit SelectableRowAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}

    // The three child methods must agree: with a count of 0, no child may be handed out and no
    // index found, or the labels inside the button would be read a second time.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        // Just the name is taken straight from the widget; descriptions and the other kinds of
        // text keep Qt's own handling.
        if (kind == QAccessible::Name) return widget()->accessibleName();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        // Read from the property at each query, so the interface holds no copy that could go
        // stale.
        state.selected = widget()->property(selectedProperty).toBool();
        return state;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // Goes through click(), so the press action emits the same clicked signal as the mouse and
        // does nothing on a disabled button. The cast needs a QAbstractButton, so
        // presentAsSelectable must be given nothing else.
        if (name == pressAction()) static_cast<QAbstractButton*>(widget())->click();
    }
};

QAccessibleInterface* selectableFactory(const QString&, QObject* object) {
    // Qt offers the factory objects of other kinds too; null leaves those to the other factories
    // and Qt's defaults. The interface returned for a marked widget belongs to Qt.
    if (!object || !object->isWidgetType() || !object->property(selectableProperty).toBool()) return nullptr;
    return new SelectableRowAccessible(static_cast<QWidget*>(object));
}

// Before anything asks the widget's accessibility: Qt keeps the first
// interface it makes.
void presentAsSelectable(QWidget& widget, bool isSelected) {
    // The factory serves the whole program, so the static's initialiser installs it once, at the
    // first row, however many rows follow.
    static const bool installed = [] {
        QAccessible::installFactory(selectableFactory);
        return true;
    }();
    (void)installed;
    widget.setProperty(selectableProperty, true);
    widget.setProperty(selectedProperty, isSelected);
}

// The round button's face: the symbol in white, 11 pixels, on a filled
// circle of the accent colour.
QPixmap previewFace(bool isPreviewing, qreal devicePixelRatio) {
    // Sized in device pixels but painted in logical ones: at a ratio of 2 the pixmap is 56 by 56,
    // and the code below still draws a circle of 28.
    QPixmap face(QSize(previewSide, previewSide) * devicePixelRatio);
    face.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's contents are undefined, and the corners outside the circle must stay clear.
    face.fill(Qt::transparent);
    QPainter painter(&face);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Color::brandBlue());
    painter.drawEllipse(QRectF(0, 0, previewSide, previewSide));
    const QPixmap symbol = BundledIcon::pixmap(isPreviewing ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"),
                                               QSize(11, 11), devicePixelRatio, QColor(Qt::white));
    // (28 - 11) / 2 = 8.5 on each side; dividing by 2 instead of 2.0 would cut this to 8 and move
    // the symbol off centre.
    const qreal offset = (previewSide - 11) / 2.0;
    painter.drawPixmap(QPointF(offset, offset), symbol);
    return face;
}

} // namespace

QString VoicePersonaRow::accessibilityLabel(const VoiceInfo& voice, bool isSelected) {
    QStringList parts{qs(voice.displayName())};
    // A voice without a descriptor adds no part, so no stray comma appears: a chosen one reads as
    // its name, then "selected".
    if (const auto descriptor = voice.descriptor()) parts << qs(*descriptor);
    if (isSelected) parts << QStringLiteral("selected");
    return parts.join(QStringLiteral(", "));
}

VoicePersonaRow::VoicePersonaRow(VoicesStore store, VoiceInfo voice, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), voice_(std::move(voice)) {
    const auto& state = store_.state();
    isSelected_ = state.selectedVoiceID == voice_.name;
    // Both conditions count: the preview id may name this voice while nothing is playing, and then
    // the button must still offer to play.
    isPreviewing_ = state.isPreviewPlaying && state.previewVoiceID == voice_.name;
    const QString id = qs(voice_.name);
    const QString displayName = qs(voice_.displayName());
    const auto descriptor = voice_.descriptor();

    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(6, 4, 10, 4);
    line->setSpacing(12);

    // The selection: the whole rectangle takes the click.
    selection_ = new SettingsRowButton(this);
    // Done ahead of setAccessibleName, whose change notice can already make Qt create the button's
    // interface.
    presentAsSelectable(*selection_, isSelected_);
    selection_->setObjectName(QStringLiteral("settings_voice_row_") + id);
    selection_->setAccessibleName(accessibilityLabel(voice_, isSelected_));
    // The avatar and the labels are children of the button itself. They ignore mouse presses, so a
    // click on them reaches the button.
    auto* label = new QHBoxLayout(selection_);
    label->setContentsMargins(6, 2, 6, 2);
    label->setSpacing(12);
    label->addWidget(new VoiceAvatarView(displayName, voice_.gender(), isSelected_, selection_), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* nameLine = new QHBoxLayout();
    nameLine->setSpacing(6);
    auto* name = new QLabel(selection_);
    // Set before the text, so that a name holding markup characters is shown as written.
    name->setTextFormat(Qt::PlainText);
    name->setText(displayName);
    name->setFont(PageFont::system(13, QFont::DemiBold));
    nameLine->addWidget(name);
    if (isSelected_) {
        auto* check = new QLabel(selection_);
        check->setObjectName(QStringLiteral("checkmark"));
        check->setPixmap(BundledIcon::pixmap(QStringLiteral("checkmark.circle.fill"), QSize(12, 12),
                                             devicePixelRatioF(), Color::brandBlue()));
        nameLine->addWidget(check);
    }
    nameLine->addStretch(1);
    texts->addLayout(nameLine);
    // Without a descriptor no empty label is made, and the name stands alone, centred beside the
    // avatar.
    if (descriptor) {
        auto* detail = new QLabel(selection_);
        detail->setTextFormat(Qt::PlainText);
        detail->setText(qs(*descriptor));
        detail->setFont(PageFont::caption());
        useSecondaryText(*detail);
        texts->addWidget(detail);
    }
    label->addLayout(texts, 1);
    label->addSpacing(8);
    line->addWidget(selection_, 1);
    // Sending can change the state and make the page replace this row while the signal is still
    // running, so the handler touches nothing after the send.
    QObject::connect(selection_, &QAbstractButton::clicked, this,
                     [this] { store_.send(VoicesFeature::view(VoicesFeature::View::SelectTapped{voice_})); });

    // The sample.
    preview_ = new SettingsRowButton(this);
    preview_->setObjectName(QStringLiteral("settings_voice_preview_") + id);
    // The accessible name includes the voice, as every row has such a button and "Play sample"
    // alone would not tell them apart; the tooltip can be shorter, since it appears over its own
    // row.
    preview_->setAccessibleName((isPreviewing_ ? QStringLiteral("Stop sample of ") : QStringLiteral("Play sample of ")) +
                                displayName);
    preview_->setToolTip(isPreviewing_ ? QStringLiteral("Stop sample") : QStringLiteral("Play a short sample"));
    preview_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* face = new QHBoxLayout(preview_);
    // With 2 pixels on each side, the 28-pixel face takes up 32, the same as the avatar's side.
    face->setContentsMargins(2, 2, 2, 2);
    auto* symbol = new QLabel(preview_);
    symbol->setObjectName(isPreviewing_ ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"));
    symbol->setFixedSize(previewSide, previewSide);
    symbol->setPixmap(previewFace(isPreviewing_, devicePixelRatioF()));
    face->addWidget(symbol);
    line->addWidget(preview_, 0, Qt::AlignVCenter);
    // The same action is sent whether the button shows play or stop; the row does not decide which
    // of the two the tap means.
    QObject::connect(preview_, &QAbstractButton::clicked, this,
                     [this] { store_.send(VoicesFeature::view(VoicesFeature::View::PreviewTapped{voice_})); });
}

} // namespace voxlet::app
