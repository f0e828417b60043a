/*
 * Builds the settings page for the shortcuts, recording time-out, speaking rate, voice quality and
 * feedback options. A control bound to the store sends an action when the user changes it, and the
 * store's observer then calls render, which writes the state back into the controls without
 * setting off their handlers. Launch at login and the shortcuts bypass the store and go through
 * the callbacks in Desktop, which live() ties to the autostart entry, the hot-key registrar and
 * the settings. The constructor builds the sections before the first render, because render
 * dereferences the widget pointers the builders fill in.
 */
#include "Voxlet/UI/General/GeneralSettingsView.hpp"

#include "Voxlet/Desktop/AutostartEntry.hpp"
#include "Voxlet/Desktop/Routes/DesktopShortcuts.hpp"
#include "Voxlet/Desktop/Routes/SessionRoutesState.hpp"
#include "Voxlet/Desktop/Wayland/KdeHotKeys.hpp"
#include "Voxlet/Desktop/HotKey.hpp"
#include "Voxlet/Desktop/HotKeyDescription.hpp"
#include "Voxlet/Desktop/HotKeyReadings.hpp"
#include "Voxlet/Desktop/X11/HotKeyRegistrar.hpp"
#include "Voxlet/Logic/SettingsWindow/SettingsTab.hpp"
#include "Voxlet/UI/SettingsWindow/FormSection.hpp"
#include "Voxlet/UI/General/HotKeyRecorder.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsPageHeader.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/HUDPosition.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"
#include "VoxletCore/Session/TTSSpeakingPolicy.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <filesystem>
#include <tuple>
#include <type_traits>

namespace voxlet::app {

namespace {

using State = GeneralFeature::State;

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// The sliders move in whole steps: ten seconds of time-out, a tenth of rate.
constexpr int timeoutStep = 10;
// Slider positions are integers, so a rate is its position divided by this: position 15 is a rate
// of 1.5.
constexpr int speedStepsPerUnit = 10;

// Plain text is set explicitly, since a QLabel otherwise guesses the format and could take a text
// with tags in it for markup.
QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(PageFont::caption());
    useSecondaryText(*label);
    return label;
}

QLabel* bodyText(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(PageFont::body());
    return label;
}

// A row of the page's own making: the section's row margins around a
// vertical stack.
QWidget* stackRow(int spacing, QVBoxLayout*& stack) {
    auto* row = new QWidget;
    // The layout belongs to the row, so the pointer handed back through `stack` is good only as
    // long as the row lives.
    stack = new QVBoxLayout(row);
    stack->setContentsMargins(10, 8, 10, 8);
    stack->setSpacing(spacing);
    return row;
}

// A slider with its two end labels beside it.
QWidget* sliderLine(QSlider* slider, const QString& minimum, const QString& maximum) {
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* low = caption(minimum);
    auto* high = caption(maximum);
    // caption() turns wrapping on, which would let the layout squeeze these short labels onto
    // several lines in favour of the slider.
    low->setWordWrap(false);
    high->setWordWrap(false);
    layout->addWidget(low);
    layout->addWidget(slider, 1);
    layout->addWidget(high);
    return line;
}

// A segmented picker: exclusive checkable buttons side by side, one
// element named `title` for assistive technology.
QWidget* segmented(const QString& title, const QStringList& segments, QButtonGroup*& group) {
    auto* picker = new QWidget;
    picker->setAccessibleName(title);
    auto* layout = new QHBoxLayout(picker);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The group is a child of the picker and goes away with it. Ids count from 0 in the order of
    // `segments`, so callers can use a clicked id as an index into the list they took the names
    // from.
    group = new QButtonGroup(picker);
    group->setExclusive(true);
    int id = 0;
    for (const auto& text : segments) {
        auto* option = new QPushButton(text);
        option->setCheckable(true);
        option->setFont(PageFont::system(11, QFont::Normal));
        option->setAccessibleName(text);
        group->addButton(option, id++);
        layout->addWidget(option, 1);
    }
    styleAsSegments(*picker);
    return picker;
}

// Selects a segment on behalf of the state. An id without a button changes nothing, and neither
// does one already checked. The click handlers listen to idClicked, which setChecked does not
// emit; the blocker silences the group's toggle signals too.
void check(QButtonGroup& group, int id) {
    auto* button = group.button(id);
    if (button && !button->isChecked()) {
        const QSignalBlocker blocker(&group);
        button->setChecked(true);
    }
}

// Turns a stored step count into the id of its segment. The count need not equal a preset's own:
// it is first matched to the nearest preset, whose place in allCases() is the result. Index 0 is
// the fallback should that preset not be listed.
int presetIndex(std::int64_t steps) {
    const auto nearest = TTSQualityPreset::nearest(steps);
    const auto& all = TTSQualityPreset::allCases();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == nearest) return static_cast<int>(i);
    }
    return 0;
}

// The name a binding of a Boolean field prints with.
std::string fieldName(bool State::*field) {
    std::string name;
    // The entries of fields() have different member types, so they are walked as a tuple and the
    // fold visits each in turn. The name stays empty when the field is not listed there.
    std::apply(
        [&](const auto&... entries) {
            const auto take = [&](const auto& entry) {
                // The test must be made at compile time: comparing `field` with a pointer to a
                // member of another type, such as a double, would not compile.
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(entry.member)>, bool State::*>) {
                    if (entry.member == field) name = std::string(entry.name);
                }
            };
            (take(entries), ...);
        },
        State::fields());
    return name;
}

} // namespace

GeneralSettingsView::Desktop GeneralSettingsView::Desktop::live(std::shared_ptr<Config> config,
                                                              std::shared_ptr<SessionRoutesState> routes) {
    Desktop desktop;
    // Read once and captured by value, so the autostart callbacks need not hold on to `config`.
    // The shortcut callbacks do use it later and share its ownership.
    const bool isRunningTests = config->isRunningTests();
    desktop.isLaunchAtLoginEnabled = [isRunningTests] {
        const auto entry = AutostartEntry::path(isRunningTests);
        // Having no entry path reads as switched off, and the setter below reports failure in the
        // same case.
        return entry && AutostartEntry::isEnabled(*entry);
    };
    desktop.setLaunchAtLogin = [isRunningTests](bool enabled) {
        const auto entry = AutostartEntry::path(isRunningTests);
        if (!entry) return false;
        // A failure to change the entry becomes a plain false here, so no std::exception from it
        // travels up through the Qt slot that called; the checkbox handler then puts the switch
        // back.
        try {
            AutostartEntry::setEnabled(*entry, enabled, MainBundle::executablePath());
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    desktop.shortcutDescription = [config](std::string_view name) {
        return HotKeyReadings::shared().describedShortcut(config->defaults(), name);
    };
    desktop.storeShortcut = [config, routes](std::string_view name, HotKey key) {
        // With a registrar running, the key is handed to it; otherwise its text is written
        // straight to the settings. This comes before the refresh below, which is given those same
        // settings to work from.
        if (auto* registrar = HotKeyRegistrar::current()) {
            registrar->setShortcut(std::string(name), key);
        } else {
            config->defaults().set(HotKey::settingsKey(name), key.storedText());
        }
        // The desktop's shortcuts, once written, bind what was recorded.
        if (routes) DesktopShortcuts::refresh(*routes->current(), config->defaults(), MainBundle::executablePath());
        if (auto* kde = KdeHotKeys::current()) kde->record(std::string(name), key);
    };
    desktop.desktopShortcuts = DesktopShortcutsRow::live(config, routes);
    desktop.setRecordingShortcut = [](bool recording) {
        auto* registrar = HotKeyRegistrar::current();
        // Without a registrar there are no grabs of its own to lift. With one, a call with true
        // has to be followed by one with false, or the shortcuts stay released.
        if (!registrar) return;
        if (recording) {
            registrar->suspendGrabs();
        } else {
            registrar->resumeGrabs();
        }
    };
    return desktop;
}

QString GeneralSettingsView::formatTimeout(double seconds) {
    // Truncation comes first, so 59.9 gives \"59s\" and not \"1m\". 90 splits into 1 and 30 and
    // gives \"1m 30s\"; 600 leaves no rest and gives \"10m\". There is no unit for hours: 3600
    // gives \"60m\".
    const auto whole = static_cast<long long>(std::trunc(seconds));
    if (whole <= 59) return QString::number(whole) + QStringLiteral("s");
    const auto minutes = whole / 60;
    const auto rest = whole % 60;
    if (rest == 0) return QString::number(minutes) + QStringLiteral("m");
    return QString::number(minutes) + QStringLiteral("m ") + QString::number(rest) + QStringLiteral("s");
}

GeneralSettingsView::GeneralSettingsView(GeneralStore store, Desktop desktop, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), desktop_(std::move(desktop)) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(16);

    auto* header = new SettingsPageHeader(SettingsTab::general,
                                          QStringLiteral("Shortcuts, playback, and what happens after Listen or Read."));
    auto* headerLine = new QVBoxLayout();
    headerLine->setContentsMargins(20, 16, 20, 0);
    headerLine->addWidget(header);
    page->addLayout(headerLine);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The form takes the width of the viewport, so captions wrap to fit and the horizontal scroll
    // bar can stay off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget();
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(20, 0, 20, 20);
    formLayout->setSpacing(16);

    formLayout->addWidget(buildApplicationSection(form));
    formLayout->addWidget(buildShortcutsSection(form));
    formLayout->addWidget(buildSpeechToTextSection(form));
    formLayout->addWidget(buildTextToSpeechSection(form));
    formLayout->addWidget(buildAlertsSection(form));

    // Takes up the spare height in a tall window, so the sections keep their own height and stay
    // at the top.
    formLayout->addStretch(1);
    scroll->setWidget(form);
    page->addWidget(scroll, 1);

    render(store_.state());
    // The callback captures the page, so the subscription is kept in a member and ends its life
    // with the page.
    subscription_ = store_.observe([this](const State& state) { render(state); });
}

// Adds a switch for one Boolean of the state. The same member pointer serves both directions: the
// handler sends the new value under the field's name, and render reads the field through the entry
// kept in switches_. The box starts unchecked and gets its real value from the first render.
void GeneralSettingsView::addSwitch(FormSection& section, const QString& text, const QString& captionText,
                                    bool State::*field) {
    // Title and caption at the leading edge, the switch at the trailing one,
    // as on every other page.
    auto* box = new QCheckBox();
    // This name is also the key that toggle() searches by, so two switches must not share a text.
    box->setAccessibleName(text);
    section.addRow(text, captionText, box);
    connect(box, &QCheckBox::toggled, this,
            [this, field](bool on) { store_.send(GeneralFeature::set(fieldName(field), field, on)); });
    switches_.push_back({box, field});
}

FormSection* GeneralSettingsView::buildApplicationSection(QWidget* form) {
    auto* application = new FormSection(QStringLiteral("Application"), form);
    launchAtLogin_ = new QCheckBox();
    launchAtLogin_->setObjectName(QStringLiteral("settings_general_launch_login"));
    launchAtLogin_->setAccessibleName(QStringLiteral("Launch at login"));
    // Set before the handler is connected; otherwise showing an enabled entry would at once ask
    // the desktop to enable it again.
    launchAtLogin_->setChecked(desktop_.isLaunchAtLoginEnabled && desktop_.isLaunchAtLoginEnabled());
    connect(launchAtLogin_, &QCheckBox::toggled, this, [this](bool on) {
        // Without a setter this is false. The state is then read again rather than assumed; if
        // there is no reader either, the result of the change decides, so an empty Desktop turns a
        // click on back to off.
        const bool done = desktop_.setLaunchAtLogin && desktop_.setLaunchAtLogin(on);
        // The switch shows what the desktop holds, so a failed change flips back.
        const bool holds = desktop_.isLaunchAtLoginEnabled ? desktop_.isLaunchAtLoginEnabled() : (done ? on : !on);
        if (holds != on) {
            // Without the blocker, flipping back would run this handler again and ask the desktop
            // for the opposite change.
            const QSignalBlocker blocker(launchAtLogin_);
            launchAtLogin_->setChecked(holds);
        }
    });
    application->addRow(QStringLiteral("Launch at login"), QString(), launchAtLogin_);
    return application;
}

FormSection* GeneralSettingsView::buildShortcutsSection(QWidget* form) {
    auto* shortcuts = new FormSection(QStringLiteral("Shortcuts"), form);
    const auto shortcutRow = [&](const QString& label, std::string_view name) {
        auto* row = new QWidget;
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(10, 8, 10, 8);
        column->setSpacing(4);
        auto* line = new QHBoxLayout();
        line->setContentsMargins(0, 0, 0, 0);
        column->addLayout(line);
        line->addWidget(bodyText(label), 0, Qt::AlignVCenter);
        line->addStretch(1);
        HotKeyRecorder::Desktop recorderDesktop;
        // The callbacks below run long after this call, so they capture an owned string instead of
        // the string_view.
        const std::string key(name);
        // Copies: a recorder may outlive the page's members while the page
        // is taken down.
        recorderDesktop.description = [describe = desktop_.shortcutDescription, key] {
            return describe ? describe(key) : std::nullopt;
        };
        // The page is held through a QPointer, which turns null once the page is destroyed, so a
        // late store still saves the key and just skips the refresh. The lines' row is looked up
        // at the time of the call, which is why it can be built after the recorders.
        recorderDesktop.store = [store = desktop_.storeShortcut, key, page = QPointer<GeneralSettingsView>(this)](
                                    HotKey hotKey) {
            if (store) store(key, hotKey);
            // The compositor's lines show the combination just recorded.
            if (page && page->desktopShortcutsRow_) page->desktopShortcutsRow_->refresh();
        };
        recorderDesktop.setRecording = desktop_.setRecordingShortcut;
        auto* recorder = new HotKeyRecorder(label, std::move(recorderDesktop));
        recorder->setObjectName(QStringLiteral("settings_general_shortcut_") + qs(name));
        line->addWidget(recorder, 0, Qt::AlignVCenter);
        // Under the row, where a combination that did not reach it is told.
        column->addWidget(recorder->noticeLabel());
        shortcuts->addRow(row);
        return recorder;
    };
    listenShortcut_ = shortcutRow(QStringLiteral("Listen:"), Constants::HotKeys::listen.identifier);
    readShortcut_ = shortcutRow(QStringLiteral("Read Selection:"), Constants::HotKeys::readSelection.identifier);
    // Null where the desktop offers nothing, so each use of this member has to check it.
    desktopShortcutsRow_ = DesktopShortcutsRow::makeIfOffered(desktop_.desktopShortcuts);
    if (desktopShortcutsRow_) shortcuts->addRow(desktopShortcutsRow_);
    return shortcuts;
}

FormSection* GeneralSettingsView::buildSpeechToTextSection(QWidget* form) {
    auto* speechToText = new FormSection(QStringLiteral("Speech-to-Text"), form);
    {
        QVBoxLayout* stack = nullptr;
        auto* row = stackRow(6, stack);
        auto* line = new QHBoxLayout();
        line->addWidget(bodyText(QStringLiteral("Recording Timeout:")));
        line->addStretch(1);
        timeoutValue_ = bodyText(QString());
        useSecondaryText(*timeoutValue_);
        line->addWidget(timeoutValue_);
        stack->addLayout(line);
        timeoutSlider_ = new QSlider(Qt::Horizontal);
        // Positions run from 1 to 60, for 10 to 600 seconds, and the page step of 6 is one minute.
        // A new slider stands at 0, so setting the range moves it to 1; the handler is connected
        // further down and does not send that move as a user's choice.
        timeoutSlider_->setRange(10 / timeoutStep, 600 / timeoutStep);
        timeoutSlider_->setSingleStep(1);
        timeoutSlider_->setPageStep(6);
        timeoutSlider_->setAccessibleName(QStringLiteral("Recording Timeout"));
        stack->addWidget(sliderLine(timeoutSlider_, QStringLiteral("10s"), QStringLiteral("10m")));
        stack->addWidget(caption(QStringLiteral("Automatically stop Listen after this duration.")));
        speechToText->addRow(row);
        // Position 9 is sent as 90.0 seconds. The label is not touched here; it follows when the
        // store reports the new state.
        connect(timeoutSlider_, &QSlider::valueChanged, this, [this](int position) {
            store_.send(GeneralFeature::set("recordingTimeout", &State::recordingTimeout,
                                            static_cast<double>(position * timeoutStep)));
        });
    }
    return speechToText;
}

FormSection* GeneralSettingsView::buildTextToSpeechSection(QWidget* form) {
    auto* textToSpeech = new FormSection(QStringLiteral("Text-to-Speech"), form);
    {
        QVBoxLayout* stack = nullptr;
        auto* row = stackRow(6, stack);
        speedLabel_ = bodyText(QString());
        stack->addWidget(speedLabel_);
        speedSlider_ = new QSlider(Qt::Horizontal);
        speedSlider_->setObjectName(QStringLiteral("settings_general_speed_slider"));
        // Tenths of a rate: 0.5 to 2.0, with a page step of 0.5. As with the time-out, the range
        // is set before the handler is connected, because it moves the slider from 0 to 5.
        speedSlider_->setRange(5, 20);
        speedSlider_->setSingleStep(1);
        speedSlider_->setPageStep(5);
        speedSlider_->setAccessibleName(QStringLiteral("Speaking rate"));
        stack->addWidget(sliderLine(speedSlider_, QStringLiteral("0.5x"), QStringLiteral("2.0x")));
        stack->addWidget(caption(QStringLiteral("Default speaking speed for new Reads. During a Read, use \u2212 / + "
                                                "on the overlay to change rate for that journey only.")));
        textToSpeech->addRow(row);
        // The position is made a double before the division; in integers 15 / 10 would give 1
        // instead of 1.5.
        connect(speedSlider_, &QSlider::valueChanged, this, [this](int position) {
            store_.send(GeneralFeature::set("playSpeed", &State::playSpeed,
                                            static_cast<double>(position) / speedStepsPerUnit));
        });
    }
    {
        QVBoxLayout* stack = nullptr;
        auto* row = stackRow(8, stack);
        // Replaces the margins set by stackRow, giving the picker more room above and below.
        stack->setContentsMargins(10, 12, 10, 12);
        stack->addWidget(bodyText(QStringLiteral("Voice quality")));
        QStringList names;
        for (const auto& preset : TTSQualityPreset::allCases()) names << qs(preset.displayName());
        qualityPicker_ = segmented(QStringLiteral("Voice quality"), names, qualityGroup_);
        qualityPicker_->setObjectName(QStringLiteral("settings_general_voice_quality"));
        stack->addWidget(qualityPicker_);
        qualityCaption_ = caption(QString());
        stack->addWidget(qualityCaption_);
        textToSpeech->addRow(row);
        // idClicked is emitted for clicks and not for setChecked, so a segment selected by render
        // sends nothing back.
        connect(qualityGroup_, &QButtonGroup::idClicked, this, [this](int id) {
            const auto& all = TTSQualityPreset::allCases();
            if (id < 0 || id >= static_cast<int>(all.size())) return;
            // The state keeps the preset's step count, not its index; presetIndex makes the way
            // back when the page is rendered.
            store_.send(GeneralFeature::set("diffusionSteps", &State::diffusionSteps, all[id].rawValue()));
        });
    }
    addSwitch(*textToSpeech, QStringLiteral("Refine Punctuation"), QStringLiteral("Formats quotes, dashes, and ellipses."),
              &State::enableSmartPunctuation);
    addSwitch(*textToSpeech, QStringLiteral("Repair Encoding Errors"),
              QStringLiteral("Repairs mojibake and other encoding damage before reading."), &State::enableMojibakeFix);
    addSwitch(*textToSpeech, QStringLiteral("Ignore Markdown Link Destinations"),
              QStringLiteral("For Markdown links and images, reads labels and descriptions without destinations."),
              &State::ignoreMarkdownLinkDestinations);
    return textToSpeech;
}

FormSection* GeneralSettingsView::buildAlertsSection(QWidget* form) {
    auto* alerts = new FormSection(QStringLiteral("Alerts & Feedback"), form);
    addSwitch(*alerts, QStringLiteral("Sound Effects"), QStringLiteral("Confirmation sounds when Listen starts and stops."),
              &State::enableSoundFeedback);
    addSwitch(*alerts, QStringLiteral("Visual Alerts"),
              QStringLiteral("On-screen confirmation when you Listen, Read, or copy."), &State::enableVisualAlerts);
    {
        QVBoxLayout* stack = nullptr;
        auto* row = stackRow(8, stack);
        stack->setContentsMargins(10, 12, 10, 12);
        stack->addWidget(bodyText(QStringLiteral("Position")));
        QStringList names;
        for (const auto position : HUDPosition::allCases()) names << qs(position.displayName());
        positionPicker_ = segmented(QStringLiteral("Position"), names, positionGroup_);
        positionPicker_->setObjectName(QStringLiteral("settings_general_hud_position"));
        stack->addWidget(positionPicker_);
        stack->addWidget(caption(QStringLiteral("Position of that confirmation.")));
        alerts->addRow(row);
        connect(positionGroup_, &QButtonGroup::idClicked, this, [this](int id) {
            const auto all = HUDPosition::allCases();
            if (id < 0 || id >= static_cast<int>(all.size())) return;
            // The state holds the position as text, so the raw value is copied into a string of
            // its own.
            store_.send(GeneralFeature::set("hudPosition", &State::hudPosition, std::string(all[id].rawValue())));
        });
    }
    addSwitch(*alerts, QStringLiteral("Insert transcription into the active field"),
              QStringLiteral("Paste the transcript into the active field. Clipboard still gets a copy. Requires "
                             "Accessibility."),
              &State::insertTranscriptIntoActiveField);
    addSwitch(*alerts, QStringLiteral("Read transcription back to me"),
              QStringLiteral("Speak the transcript after Listen finishes."), &State::repeatBackToMe);
    return alerts;
}

GeneralSettingsView::~GeneralSettingsView() = default;

// Searches only the switches made by addSwitch, by their exact text. Launch at login is not among
// them, so its label gives null here; it has its own accessor.
QCheckBox* GeneralSettingsView::toggle(const QString& text) const {
    for (const auto& bound : switches_) {
        if (bound.box->accessibleName() == text) return bound.box;
    }
    return nullptr;
}

QLabel* GeneralSettingsView::shortcutLabel(std::string_view name) const {
    auto* recorder = shortcutRecorder(name);
    return recorder ? recorder->valueLabel() : nullptr;
}

// Knows the same two identifiers that buildShortcutsSection makes rows for. A further hot key
// needs a row there, a member and a line here.
HotKeyRecorder* GeneralSettingsView::shortcutRecorder(std::string_view name) const {
    if (name == Constants::HotKeys::listen.identifier) return listenShortcut_;
    if (name == Constants::HotKeys::readSelection.identifier) return readShortcut_;
    return nullptr;
}

// Brings the controls in line with the state. It runs after the user's own changes too, so a
// control is moved only if it differs, and with signals blocked; an unblocked write would send
// another action for a value the state already has.
void GeneralSettingsView::render(const State& state) {
    timeoutValue_->setText(formatTimeout(state.recordingTimeout));
    // Moved without a binding of its own: the state already holds the value.
    const auto moveSlider = [](QSlider& slider, int position) {
        // While the user holds the handle, the slider is left alone so that it does not jump under
        // the pointer; the value labels are still updated.
        if (slider.value() == position || slider.isSliderDown()) return;
        const QSignalBlocker blocker(&slider);
        slider.setValue(position);
    };
    if (std::isfinite(state.recordingTimeout)) {
        // Rounding affects the slider only. A stored 95 seconds is 9.5 steps and lands on position
        // 10, while the label reads \"1m 35s\" and the state keeps 95. A stored 900 would be
        // position 90, which QSlider holds to its maximum of 60, again without changing the state.
        moveSlider(*timeoutSlider_, static_cast<int>(std::lround(state.recordingTimeout / timeoutStep)));
    }
    speedLabel_->setText(QStringLiteral("Speaking rate: ") + qs(TTSSpeakingPolicy::formatPlaySpeedLabel(state.playSpeed)));
    // lround has no usable result for infinity or NaN, so with such a rate the slider stays where
    // it is.
    if (std::isfinite(state.playSpeed)) {
        moveSlider(*speedSlider_, static_cast<int>(std::lround(state.playSpeed * speedStepsPerUnit)));
    }
    // A step count between presets shows as the nearest one, and the caption below is chosen the
    // same way, so the two agree. The stored count is not rounded to the preset.
    check(*qualityGroup_, presetIndex(state.diffusionSteps));
    qualityCaption_->setText(qs(TTSQualityPreset::nearest(state.diffusionSteps).caption()));
    for (const auto& bound : switches_) {
        if (bound.box->isChecked() != state.*bound.field) {
            const QSignalBlocker blocker(bound.box);
            bound.box->setChecked(state.*bound.field);
        }
    }
    // A stored text that names no known position is shown as top; the state itself is not
    // corrected.
    const auto position = HUDPosition::fromRawValue(state.hudPosition).value_or(HUDPosition::top);
    // The ids follow HUDPosition::allCases(), so this relies on top being listed first there.
    // Every other position selects id 1, so a third one would need a lookup by index, as
    // presetIndex does.
    check(*positionGroup_, position == HUDPosition::top ? 0 : 1);
    // The position applies to the visual alerts, so the picker is disabled along with them. Its
    // selection is still kept up to date and is right when they are switched on again.
    positionPicker_->setEnabled(state.enableVisualAlerts);
}

} // namespace voxlet::app
