/*
 * Builds the voice menu as a caption above one self-drawn button per picker entry. A click hands
 * the row's entry to the model, whose change notice comes back through the view's subscription and
 * makes the rows work out again which of them is chosen. The model is thus the one place the
 * choice is kept. The view holds it strongly and the rows only weakly.
 */
#include "Voxlet/UI/HUD/HUDVoiceMenuView.hpp"

#include "Voxlet/UI/BundledIcon.hpp"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>

namespace voxlet::app {

namespace {

HUDChrome::Style menuStyle() {
    HUDChrome::Style style;
    style.accent = HUDAccent::speak;
    style.cornerRadius = 14;
    style.direction = QBoxLayout::TopToBottom;
    style.spacing = 2;
    style.padding = QMargins(6, 8, 6, 12);
    style.capsuleHeight = 0;
    style.minCapsuleWidth = 148;
    return style;
}

class VoiceRow final : public QAbstractButton {
public:
    VoiceRow(std::weak_ptr<RecordingOverlayModel> model, RecordingOverlayModel::VoiceEntry entry, QWidget* parent)
        : QAbstractButton(parent), model_(std::move(model)), entry_(std::move(entry)) {
        setObjectName(QStringLiteral("hud_reading_voice_") + QString::fromStdString(entry_.id));
        setAccessibleName(QString::fromStdString(entry_.name));
        setFocusPolicy(Qt::NoFocus);
        setMinimumHeight(26);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Checked is how assistive technology hears the current voice.
        setCheckable(true);
        refresh();
        QObject::connect(this, &QAbstractButton::clicked, this, [this] {
            if (auto model = model_.lock()) model->selectVoice(entry_);
        });
    }

    void refresh() {
        setChecked(isSelected());
        update();
    }

    bool isSelected() const {
        auto model = model_.lock();
        // Either match will do, so a voice whose id does not fit is still marked by its name.
        // Without a model no row is selected.
        return model && (model->voiceID() == entry_.id || model->voiceName() == entry_.name);
    }

    QSize sizeHint() const override {
        // Measured in the heavier weight of the selected row, so the wanted width stays the same
        // when the selection moves.
        const int text = QFontMetrics(HUDChrome::font(12, QFont::DemiBold)).horizontalAdvance(
            QString::fromStdString(entry_.name));
        // Left margin, text, gap, checkmark and right margin: a name 60 wide asks for 10 + 60 + 8
        // + 10 + 10 = 98.
        return {10 + text + 8 + 10 + 10, 26};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Asked of the model, not of isChecked, because Qt flips that flag by itself when a
        // checkable button is clicked.
        const bool selected = isSelected();
        if (selected || isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(HUDChrome::primary(*this, isDown() ? 0.16 : 0.1));
            painter.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        painter.setFont(HUDChrome::font(12, selected ? QFont::DemiBold : QFont::Normal));
        painter.setPen(HUDChrome::primary(*this, selected ? 0.95 : 0.82));
        // The 20 is both margins and the 18 the checkmark with its gap. A selected row 98 wide
        // leaves 98 - 20 - 18 = 60 for the name, as sizeHint planned; a longer name is elided.
        const QRectF text(10, 0, width() - 20 - (selected ? 18 : 0), height());
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetrics(painter.font()).elidedText(QString::fromStdString(entry_.name), Qt::ElideRight,
                                                                 int(text.width())));
        if (selected) {
            const QPixmap check = BundledIcon::pixmap(QStringLiteral("checkmark"), QSize(10, 10), devicePixelRatioF(),
                                                      HUDChrome::accentColour(HUDAccent::speak));
            // The mark ends 10 short of the right edge and is centred in height, at y 8 in a row
            // of 26.
            painter.drawPixmap(QRectF(width() - 10 - 10, (height() - 10) / 2.0, 10, 10), check, QRectF(check.rect()));
        }
    }

private:
    std::weak_ptr<RecordingOverlayModel> model_;
    RecordingOverlayModel::VoiceEntry entry_;
};

} // namespace

HUDVoiceMenuView::HUDVoiceMenuView(std::shared_ptr<RecordingOverlayModel> model, QWidget* parent)
    : HUDChrome(menuStyle(), parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("hud_reading_voice_menu"));
    // The pick lasts this reading (the settings keep the default voice, as
    // the tray's mark shows), like the speed's − and +: said where it is made.
    auto* caption = new QLabel(captionText(), this);
    caption->setObjectName(QStringLiteral("hud_reading_voice_menu_caption"));
    caption->setFont(HUDChrome::font(11, QFont::Normal));
    caption->setContentsMargins(10, 0, 10, 4);
    QPalette palette = caption->palette();
    palette.setColor(QPalette::WindowText, HUDChrome::secondary(*this));
    caption->setPalette(palette);
    contentLayout()->addWidget(caption);
    // The entries are read once, so a menu already built does not take in a changed list. The view
    // is the rows' parent: it deletes them and can find them again below.
    for (const auto& entry : model_->voicePickerEntries()) {
        contentLayout()->addWidget(new VoiceRow(model_, entry, this));
    }
    // The checkmark moves as soon as the model's voice does.
    subscription_ = model_->observe([this](unsigned changes) {
        if (changes & RecordingOverlayModel::voiceChanged) {
            for (auto* row : findChildren<VoiceRow*>()) row->refresh();
        }
    });
}

} // namespace voxlet::app
