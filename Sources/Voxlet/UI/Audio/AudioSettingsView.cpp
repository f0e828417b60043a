#include "Voxlet/UI/Audio/AudioSettingsView.hpp"

#include "Voxlet/Logic/SettingsWindow/SettingsTab.hpp"
#include "Voxlet/UI/Audio/DeviceRow.hpp"
#include "Voxlet/UI/SettingsWindow/FormSection.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsPageHeader.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace voxlet::app {

namespace {

using State = AudioFeature::State;
using View = AudioFeature::View;

const QString duckingTitle = QStringLiteral("Duck other audio sources during active use");
const QString duckingCaption = QStringLiteral(
    "When enabled, Voxlet asks the sound server to pause or lower other music and video apps (like Spotify or "
    "YouTube) while it is speaking.");
const QString callCaption =
    QStringLiteral("Voxlet's speech plays as a call: depending on the desktop, other audio is paused or lowered.");

QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(PageFont::caption());
    useSecondaryText(*label);
    return label;
}

} // namespace

AudioSettingsView::AudioSettingsView(AudioStore store, QWidget* parent) : QWidget(parent), store_(std::move(store)) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(16);

    auto* header = new SettingsPageHeader(
        SettingsTab::audio, QStringLiteral("Select your preferred input and output devices for recording and playback."));
    auto* headerLine = new QVBoxLayout();
    headerLine->setContentsMargins(20, 16, 20, 0);
    headerLine->addWidget(header);
    page->addLayout(headerLine);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget();
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(20, 0, 20, 20);
    formLayout->setSpacing(16);

    // Hardware Configuration: the picker, then the list it chooses.
    auto* hardware = new FormSection(QStringLiteral("Hardware Configuration"), form);
    {
        auto* row = new QWidget;
        auto* stack = new QVBoxLayout(row);
        stack->setContentsMargins(10, 8, 10, 8);
        stack->setSpacing(8);
        auto* picker = new QWidget(row);
        picker->setObjectName(QStringLiteral("settings_audio_device_kind"));
        // The picker's label is hidden; assistive technology still names it.
        picker->setAccessibleName(QStringLiteral("Device type"));
        auto* segments = new QHBoxLayout(picker);
        segments->setContentsMargins(0, 0, 0, 0);
        segments->setSpacing(0);
        tabs_ = new QButtonGroup(picker);
        tabs_->setExclusive(true);
        int tag = 0;
        for (const auto& text : {QStringLiteral("Output"), QStringLiteral("Input")}) {
            auto* option = new QPushButton(text, picker);
            option->setCheckable(true);
            option->setFont(PageFont::system(11, QFont::Normal));
            option->setAccessibleName(text);
            tabs_->addButton(option, tag++);
            segments->addWidget(option, 1);
        }
        styleAsSegments(*picker);
        stack->addWidget(picker);
        connect(tabs_, &QButtonGroup::idClicked, this,
                [this](int tab) { store_.send(AudioFeature::bindSelectedTab(tab)); });

        list_ = new QScrollArea(row);
        list_->setObjectName(QStringLiteral("settings_audio_devices"));
        list_->setWidgetResizable(true);
        list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list_->setMinimumHeight(listMinimumHeight);
        list_->setMaximumHeight(listMaximumHeight);
        // A hairline in the secondary colour at 10 %.
        list_->setFrameShape(QFrame::NoFrame);
        QColor border = Color::secondaryText(palette());
        border.setAlphaF(border.alphaF() * 0.1);
        list_->setStyleSheet(QStringLiteral("QScrollArea#settings_audio_devices { border: 1px solid %1; }")
                                 .arg(border.name(QColor::HexArgb)));
        auto* rows = new QWidget();
        rowsLayout_ = new QVBoxLayout(rows);
        rowsLayout_->setContentsMargins(4, 4, 4, 4);
        rowsLayout_->setSpacing(0);
        rowsLayout_->addStretch(1);
        list_->setWidget(rows);
        stack->addWidget(list_);
        hardware->addRow(row);
    }
    formLayout->addWidget(hardware);

    // System Integration: the ducking switch and what it does here.
    auto* integration = new FormSection(QStringLiteral("System Integration"), form);
    {
        auto* row = new QWidget;
        auto* stack = new QVBoxLayout(row);
        stack->setContentsMargins(10, 4 + 8, 10, 4 + 8);
        stack->setSpacing(4);
        ducking_ = new QCheckBox(duckingTitle, row);
        ducking_->setObjectName(QStringLiteral("settings_audio_ducking"));
        ducking_->setFont(PageFont::body());
        stack->addWidget(ducking_);
        for (const auto& text : {duckingCaption, callCaption}) {
            auto* label = caption(text);
            stack->addWidget(label);
            captions_.push_back(label);
        }
        integration->addRow(row);
        connect(ducking_, &QCheckBox::toggled, this,
                [this](bool on) { store_.send(AudioFeature::bindInterruptionEnabled(on)); });
    }
    formLayout->addWidget(integration);

    formLayout->addStretch(1);
    scroll->setWidget(form);
    page->addWidget(scroll, 1);

    render(store_.state());
    subscription_ = store_.observe([this](const State& state) { render(state); });
}

AudioSettingsView::~AudioSettingsView() = default;

QWidget* AudioSettingsView::deviceList() const { return list_; }

std::vector<DeviceRow*> AudioSettingsView::rows() const { return rows_; }

DeviceRow* AudioSettingsView::row(std::uint32_t id) const {
    for (auto* row : rows_) {
        if (row->device().id == id) return row;
    }
    return nullptr;
}

QStringList AudioSettingsView::captionTexts() const {
    QStringList texts;
    for (const auto* label : captions_) texts << label->text();
    return texts;
}

void AudioSettingsView::render(const State& state) {
    if (auto* button = tabs_->button(state.selectedTab == 0 ? 0 : 1); button && !button->isChecked()) {
        const QSignalBlocker blocker(tabs_);
        button->setChecked(true);
    }
    if (ducking_->isChecked() != state.isInterruptionEnabled) {
        const QSignalBlocker blocker(ducking_);
        ducking_->setChecked(state.isInterruptionEnabled);
    }
    const bool outputs = state.selectedTab == 0;
    const auto& devices = outputs ? state.outputDevices : state.inputDevices;
    const auto selected = outputs ? state.defaultOutputID : state.defaultInputID;
    if (built_ && shownTab_ == state.selectedTab && shownDevices_ == devices && shownDefault_ == selected) return;
    rebuildRows(state);
}

void AudioSettingsView::rebuildRows(const State& state) {
    built_ = true;
    shownTab_ = state.selectedTab;
    const bool outputs = state.selectedTab == 0;
    shownDevices_ = outputs ? state.outputDevices : state.inputDevices;
    shownDefault_ = outputs ? state.defaultOutputID : state.defaultInputID;
    for (auto* row : rows_) {
        // Out of the list at once; freed later, as the click that changed
        // the state may come from this very row.
        row->setParent(nullptr);
        row->deleteLater();
    }
    rows_.clear();
    // A monitor of an output is no microphone: with none other, the Input
    // list says so.
    if (!outputs && shownDevices_.empty()) {
        if (!noMicrophone_) {
            noMicrophone_ = new QLabel(QString::fromUtf8(noMicrophoneText), list_->widget());
            noMicrophone_->setObjectName(QStringLiteral("settings_audio_no_microphone"));
            noMicrophone_->setContentsMargins(10, 8, 10, 8);
            useSecondaryText(*noMicrophone_);
            rowsLayout_->insertWidget(0, noMicrophone_);
        }
        noMicrophone_->show();
    } else if (noMicrophone_) {
        noMicrophone_->hide();
    }
    int index = noMicrophone_ ? 1 : 0;
    for (const auto& device : shownDevices_) {
        // An id of 0 is no device: nothing read yet selects no row.
        const bool isSelected = shownDefault_ != 0 && device.id == shownDefault_;
        auto* row = new DeviceRow(device, isSelected, list_->widget());
        row->setObjectName(QStringLiteral("settings_audio_device_") + QString::number(device.id));
        const auto id = device.id;
        connect(row, &QAbstractButton::clicked, this, [this, id, outputs] {
            store_.send(AudioFeature::view(outputs ? AudioFeature::ViewAction(View::SetOutputDevice{id})
                                                   : AudioFeature::ViewAction(View::SetInputDevice{id})));
        });
        rowsLayout_->insertWidget(index++, row);
        rows_.push_back(row);
    }
}

void AudioSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window brought back from an icon is not the page appearing again.
    if (!event->spontaneous()) store_.send(AudioFeature::view(View::OnAppear{}));
}

void AudioSettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) store_.send(AudioFeature::view(View::OnDisappear{}));
}

} // namespace voxlet::app
