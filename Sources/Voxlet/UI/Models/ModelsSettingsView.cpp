/*
 * Shows the speech models as a scrolling page of rows and settings, driven by a store. A state
 * change leads to stateChanged, which computes a signature of the page's structure: if it differs,
 * all sections are rebuilt, and in both cases the existing rows are then refreshed in place.
 * Frequent changes such as download progress therefore do not replace widgets. Clicks and control
 * changes go back to the store as actions or bindings, while hover and the "More sizes" disclosure
 * are kept in the view itself.
 */
#include "Voxlet/UI/Models/ModelsSettingsView.hpp"

#include "Voxlet/Logic/Models/ModelFailureAdvice.hpp"

#include "Voxlet/UI/SettingsWindow/FormSection.hpp"
#include "Voxlet/UI/Models/ModelRowButton.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/ReduceMotion.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsPageHeader.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace voxlet::app {

namespace {

using State = ModelsFeature::State;
using V = ModelsFeature::View;

QString q(const std::string& text) { return QString::fromStdString(text); }

const QColor& orange() {
    static const QColor colour(0xE8, 0x85, 0x0C);
    return colour;
}

// Created without a parent, like the other helpers' widgets here; the layout it is added to gives
// it one.
QLabel* captionLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(PageFont::caption());
    label->setWordWrap(true);
    useSecondaryText(*label);
    return label;
}

QLabel* textLabel(const QString& text, const QFont& font) {
    auto* label = new QLabel(text);
    label->setFont(font);
    return label;
}

// A prominent button is the default one. Auto-default is off for both kinds, so that inside a
// dialog a button does not become the default merely by getting the focus.
QPushButton* smallButton(const QString& text, bool prominent) {
    auto* button = new QPushButton(text);
    button->setFont(PageFont::system(11, QFont::Normal));
    button->setDefault(prominent);
    button->setAutoDefault(false);
    return button;
}

// A footer under a section, as the page design puts one.
QWidget* withFooter(QWidget* section, const QString& footer) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(section);
    auto* label = captionLabel(footer);
    label->setContentsMargins(4, 0, 4, 0);
    layout->addWidget(label);
    return box;
}

// These words go into the signature, so each kind needs its own: two kinds sharing a word could
// swap without the row being rebuilt.
QString kindName(ModelsRowKind kind) {
    switch (kind) {
    case ModelsRowKind::downloadError: return "error";
    case ModelsRowKind::downloading: return "downloading";
    case ModelsRowKind::missingModel: return "missing";
    case ModelsRowKind::selection: return "row";
    }
    return {};
}

} // namespace

// Sets up the fixed frame (scroll area, header, body) and leaves the sections to rebuild. The
// animation has to exist before the first stateChanged, since a rebuild may use it.
ModelsSettingsView::ModelsSettingsView(ModelsStore store, CoreMLAvailability::Predicate coreMLAvailable,
                                       QWidget* parent)
    : QWidget(parent), store_(std::move(store)), coreMLAvailable_(std::move(coreMLAvailable)) {
    setObjectName("settings_page_models_view");
    // Read once, so a later change of the system setting applies to views created after it.
    reduceMotion_ = ReduceMotion::isEnabled();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 16, 0, 16);
    layout->setSpacing(16);
    auto* header = new SettingsPageHeader(SettingsTab::models, purpose);
    header->setContentsMargins(20, 0, 20, 0);
    layout->addWidget(header);
    body_ = new QWidget;
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(20, 0, 20, 0);
    layout->addWidget(body_);
    layout->addStretch(1);
    scroll->setWidget(content);
    // Animates the cap on the body's height rather than the height itself, so the layout inside
    // keeps working as usual while the page eases open or shut.
    heightAnimation_ = new QPropertyAnimation(body_, "maximumHeight", this);
    heightAnimation_->setDuration(heightAnimationMilliseconds);
    heightAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(heightAnimation_, &QPropertyAnimation::finished, this,
            [this] { body_->setMaximumHeight(QWIDGETSIZE_MAX); });
    // The observer ignores the state it is handed, because stateChanged reads the store itself.
    // That lets setShowMoreSizes use the same path without a state at hand.
    observation_ = store_.observe([this](const State&) { stateChanged(); });
    stateChanged();
}

// Cancelled in the destructor's body, while the members are still alive, so that no notification
// reaches a partly destroyed view.
ModelsSettingsView::~ModelsSettingsView() { observation_.cancel(); }

bool ModelsSettingsView::isAnimatingHeight() const {
    return heightAnimation_->state() == QAbstractAnimation::Running;
}

// Sent on every show event, not just the first, and paired with OnDisappear in hideEvent.
void ModelsSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    store_.send(ModelsFeature::view(V::OnAppear{}));
}

void ModelsSettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    store_.send(ModelsFeature::view(V::OnDisappear{}));
}

// Enter and leave events of neighbouring rows may arrive in either order. If row B reports
// entering before row A reports leaving, A's late leave no longer matches and B stays the hovered
// row.
void ModelsSettingsView::rowHoverChanged(const QString& rowID, bool entered) {
    if (entered) {
        hoveredRowID_ = rowID;
    } else if (hoveredRowID_ == rowID) {
        hoveredRowID_.reset();
    }
}

// The disclosure is view state that the store knows nothing about, so no notification follows and
// stateChanged has to be called by hand. The signature contains the flag, which makes that call
// rebuild the rows.
void ModelsSettingsView::setShowMoreSizes(bool show) {
    if (show == showMoreSizes_) return;
    showMoreSizes_ = show;
    stateChanged();
}

// The secondary tone is taken from the present palette at each call, so a refresh picks up a
// changed palette.
QColor ModelsSettingsView::toneColor(ModelsRowTone tone) const {
    switch (tone) {
    case ModelsRowTone::secondaryLabel: return Color::secondaryText(palette());
    case ModelsRowTone::orange: return orange();
    case ModelsRowTone::accent: return Color::brandBlue();
    }
    return {};
}

// Sends the action for a clicked row. The Parakeet test comes first because the model ID is
// dereferenced without a check in the other branch, where a Whisper selection is expected to carry
// one.
void ModelsSettingsView::select(const TranscriptionSelection& selection) {
    if (selection.isParakeet()) {
        store_.send(ModelsFeature::view(V::SelectParakeet{}));
    } else if (auto model = WhisperModel::model(*selection.whisperModelID())) {
        store_.send(ModelsFeature::view(V::SelectWhisperModel{std::move(*model)}));
    }
    // A size the catalogue does not know: nothing to do.
}

// The single entry point for bringing the page up to date. refresh also runs straight after a
// rebuild, because new progress bars start without a value or text.
void ModelsSettingsView::stateChanged() {
    // The predicate is tested before it is called, so a view created without one treats Core ML as
    // unavailable.
    const ModelsRowPresentation rows(store_.state(), coreMLAvailable_ && coreMLAvailable_());
    const std::string next = signature(rows);
    if (next != signature_) {
        // Stored before rebuilding, so that a nested call during the rebuild with the same
        // structure does not start another one.
        signature_ = next;
        rebuild(rows);
    }
    refresh(rows);
}

// What decides the page's widgets (not their texts): a change rebuilds them.
std::string ModelsSettingsView::signature(const ModelsRowPresentation& rows) const {
    // Joins the facts that decide which widgets exist. When Parakeet starts downloading, for
    // example, "model_row_parakeet:row;" becomes "model_row_parakeet:downloading;" and the page is
    // rebuilt with a progress bar in that place.
    const State& state = store_.state();
    std::string key;
    const auto add = [&](const TranscriptionSelection& selection) {
        key += ModelsRowPresentation::rowIdentifier(selection) + ":" + kindName(rows.kind(selection)).toStdString() + ";";
    };
    add(TranscriptionSelection::parakeet());
    for (const auto& model : rows.primaryWhisperModels()) add(TranscriptionSelection::whisper(model.name));
    const auto more = rows.moreSizesWhisperModels();
    // The extra models count only while the disclosure is open. When it is closed they have no
    // rows, so a change in one of them needs no rebuild.
    if (!more.empty()) {
        key += showMoreSizes_ ? "more:open;" : "more:closed;";
        if (showMoreSizes_) {
            for (const auto& model : more) add(TranscriptionSelection::whisper(model.name));
        }
    }
    key += "engine:" + std::string(state.isWhisperActive() ? "whisper" : "other") + ";languages:";
    for (const auto& language : state.languages) key += language.code + ",";
    // These two controls get their values only when they are built, so the values must be part of
    // the key for a change in the store to show.
    key += ";coreml:" + std::to_string(state.enableCoreML) + ";prewarm:" + std::to_string(state.enableWhisperPrewarming);
    key += ";source:" + state.sourceInForce;
    for (const auto& warning : state.sourceWarnings) key += ";warning:" + warning;
    return key;
}

// Replaces all sections with new ones made from the current state. The order matters: measure the
// old height, retire the old widgets, forget the pointers to them, and only then build.
void ModelsSettingsView::rebuild(const ModelsRowPresentation& rows) {
    const int previousHeight = sections_ ? sections_->height() : 0;
    // Widgets of the old layout may be sending the action that led here.
    if (sections_) {
        // Hidden at once so that it gives up its place in the layout; the deletion itself waits
        // for the event loop.
        sections_->hide();
        sections_->deleteLater();
    }
    // These hold plain pointers into the old sections. Left in place, they would have refresh
    // write to rows that are due for deletion.
    selectionRows_.clear();
    downloadingRows_.clear();
    moreSizesRow_ = nullptr;

    sections_ = new QWidget;
    auto* layout = new QVBoxLayout(sections_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* recommended = new FormSection("Recommended");
    recommended->setObjectName("settings_models_recommended");
    addModelRow(*recommended, rows, TranscriptionSelection::parakeet());
    layout->addWidget(withFooter(recommended, "Parakeet V3 is fast and accurate for English and 24 European languages. "
                                              "It detects the spoken language automatically."));

    auto* whisper = new FormSection("Whisper");
    whisper->setObjectName("settings_models_whisper");
    for (const auto& model : rows.primaryWhisperModels()) {
        addModelRow(*whisper, rows, TranscriptionSelection::whisper(model.name));
    }
    const auto more = rows.moreSizesWhisperModels();
    if (!more.empty()) {
        // Kept out of selectionRows_, so refresh leaves it alone; its content is set here and
        // changes only through a rebuild.
        moreSizesRow_ = new ModelRowButton;
        const QString id = q(std::string(ModelsRowPresentation::moreSizesIdentifier));
        moreSizesRow_->setObjectName(id);
        // The row borrows the model rows' look but has neither a status nor an action word.
        // Passing showMoreSizes_ as the disclosure gives it a chevron, open or closed.
        moreSizesRow_->setContent({"More sizes", "Additional models with different speed and accuracy.", std::nullopt,
                                   QColor(), false, std::nullopt, QColor(), showMoreSizes_,
                                   showMoreSizes_ ? "Expanded" : "Collapsed"});
        moreSizesRow_->setAccessibleName("More sizes");
        moreSizesRow_->setAccessibleDescription("Shows or hides additional Whisper models");
        // Captures the identifier by value, because the callback outlives this function.
        moreSizesRow_->onHover = [this, id](bool entered) { rowHoverChanged(id, entered); };
        connect(moreSizesRow_, &QAbstractButton::clicked, this, [this] {
            // Measured before the toggle, since setShowMoreSizes rebuilds immediately and
            // sections_ is a different widget afterwards. The clicked row belongs to the old
            // sections but survives this handler, thanks to the delayed deletion.
            const int from = sections_ ? sections_->height() : 0;
            setShowMoreSizes(!showMoreSizes_);
            animateHeight(from);
        });
        whisper->addRow(moreSizesRow_);
        if (showMoreSizes_) {
            for (const auto& model : more) addModelRow(*whisper, rows, TranscriptionSelection::whisper(model.name));
        }
    }
    layout->addWidget(withFooter(whisper, "Whisper models support more languages and let you choose the spoken "
                                          "language. Larger models are more accurate but slower."));
    layout->addWidget(withFooter(makeSettingsSection(), "These settings apply when a Whisper model is in use."));
    if (const auto& source = store_.state().sourceInForce; !source.empty()) {
        auto* line = captionLabel(q("Models come from " + source + "."));
        line->setObjectName("settings_models_source");
        line->setContentsMargins(4, 0, 4, 0);
        layout->addWidget(line);
    }
    for (const auto& warning : store_.state().sourceWarnings) {
        auto* line = captionLabel(q("\u26A0 " + warning));
        line->setObjectName("settings_models_source_warning");
        line->setContentsMargins(4, 0, 4, 0);
        // Changes a copy of the label's palette, so the orange stays with this line.
        QPalette palette = line->palette();
        palette.setColor(QPalette::WindowText, orange());
        line->setPalette(palette);
        layout->addWidget(line);
    }
    bodyLayout_->addWidget(sections_);
    // Shown now, not at the next turn of the event loop, so the page is
    // whole (and measurable) as soon as the state changed.
    sections_->show();

    // The engine or the pending choice changed: the page eases to its new height.
    const State& state = store_.state();
    // Narrower than the signature: a rebuild for another reason, such as a new warning, changes
    // the page without easing. The separator keeps the engine and the pending choice apart.
    const std::string animated = std::string(state.selectedTranscriptionEngine.rawValue()) + "|" +
                                 (state.pendingSelection ? describeValue(*state.pendingSelection) : std::string());
    // The key contains at least the "|" once it is set, so it is empty only during the first
    // build, when there is no old height to start from.
    if (!animatedKey_.empty() && animated != animatedKey_) animateHeight(previousHeight);
    animatedKey_ = animated;
}

// Eases the body from an old height to the one the current sections ask for, such as 400 to 520.
// It does nothing with reduced motion, without an earlier height, or when both heights are equal.
void ModelsSettingsView::animateHeight(int from) {
    if (reduceMotion_ || from <= 0 || !sections_) return;
    const int to = sections_->sizeHint().height();
    if (to == from) return;
    // A second change may arrive in the middle of a run; the animation is stopped before it gets
    // new end points.
    heightAnimation_->stop();
    heightAnimation_->setStartValue(from);
    heightAnimation_->setEndValue(to);
    heightAnimation_->start();
}

void ModelsSettingsView::addModelRow(FormSection& section, const ModelsRowPresentation& rows,
                                     const TranscriptionSelection& selection) {
    section.addRow(makeRow(rows, selection));
}

// Builds the widget for one model according to its kind. Selection and downloading rows are also
// registered in the maps that refresh walks through; error and missing-model rows are complete as
// built and change only through a rebuild.
QWidget* ModelsSettingsView::makeRow(const ModelsRowPresentation& rows, const TranscriptionSelection& selection) {
    const State& state = store_.state();
    const std::string id = ModelsRowPresentation::rowIdentifier(selection);
    const auto descriptor = rows.descriptor(selection);
    switch (rows.kind(selection)) {
    case ModelsRowKind::downloadError: {
        auto* row = new QWidget;
        row->setObjectName("settings_models_download_error");
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(ModelRowButton::horizontalPadding, 4, ModelRowButton::horizontalPadding, 4);
        layout->setSpacing(6);
        auto* top = new QHBoxLayout;
        top->setSpacing(12);
        auto* title = textLabel("\u26A0 Couldn't download " + q(descriptor.title), PageFont::system(13, QFont::Medium));
        title->setObjectName("settings_models_download_error_title");
        QPalette palette = title->palette();
        palette.setColor(QPalette::WindowText, orange());
        title->setPalette(palette);
        top->addWidget(title);
        top->addStretch(1);
        auto* retry = smallButton("Try Again", true);
        retry->setObjectName("settings_models_try_again");
        // Retry, dismiss and cancel carry no model, because the store already holds the selection
        // they refer to.
        connect(retry, &QPushButton::clicked, this,
                [this] { store_.send(ModelsFeature::view(V::RetrySelectionDownload{})); });
        auto* dismiss = smallButton("Dismiss", false);
        dismiss->setObjectName("settings_models_dismiss");
        connect(dismiss, &QPushButton::clicked, this,
                [this] { store_.send(ModelsFeature::view(V::DismissSelectionError{})); });
        top->addWidget(retry);
        top->addWidget(dismiss);
        layout->addLayout(top);
        if (state.downloadError) {
            const auto advice = ModelFailureAdvice::whatToDo(*state.downloadError);
            // The advice, if there is any, goes on a line of its own above the error's
            // description; without advice the description stands alone.
            auto* message = captionLabel(q((advice ? *advice + "\n" : std::string()) +
                                           state.downloadError->description()));
            message->setObjectName("settings_models_download_error_message");
            layout->addWidget(message);
        }
        return row;
    }
    case ModelsRowKind::downloading: {
        auto* row = new QWidget;
        row->setObjectName("settings_models_download_progress");
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(ModelRowButton::horizontalPadding, 4, ModelRowButton::horizontalPadding, 4);
        layout->setSpacing(6);
        auto* top = new QHBoxLayout;
        top->setSpacing(12);
        top->addWidget(textLabel(q(descriptor.title), PageFont::system(13, QFont::Medium)));
        top->addStretch(1);
        auto* cancel = smallButton("Cancel", false);
        cancel->setObjectName("settings_models_cancel_download");
        connect(cancel, &QPushButton::clicked, this,
                [this] { store_.send(ModelsFeature::view(V::CancelSelectionDownload{})); });
        top->addWidget(cancel);
        layout->addLayout(top);
        auto* bar = new QProgressBar;
        // Counts in thousandths, so that the bar moves in finer steps than whole percents; refresh
        // scales the fraction to match.
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        bar->setMaximumHeight(6);
        bar->setAccessibleName(q(descriptor.title));
        layout->addWidget(bar);
        // Starts out empty; the refresh that follows the rebuild fills it.
        auto* detail = captionLabel(QString());
        detail->setObjectName("settings_models_download_detail");
        layout->addWidget(detail);
        downloadingRows_[id] = {bar, detail};
        return row;
    }
    // The selected model's files are not there, so the row shows the active mark next to a
    // download button.
    case ModelsRowKind::missingModel: {
        auto* row = new QWidget;
        row->setObjectName(q(id));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(ModelRowButton::horizontalPadding, 4, ModelRowButton::horizontalPadding, 4);
        layout->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addWidget(textLabel(q(descriptor.title), PageFont::system(13, QFont::DemiBold)));
        texts->addWidget(captionLabel(q(descriptor.detail)));
        auto* status = textLabel(q(descriptor.metadata.statusLine()), PageFont::caption());
        QPalette palette = status->palette();
        palette.setColor(QPalette::WindowText, orange());
        status->setPalette(palette);
        texts->addWidget(status);
        // The stretch gives the texts all spare width and keeps the mark and the button at the
        // trailing edge.
        layout->addLayout(texts, 1);
        auto* trailing = new QVBoxLayout;
        trailing->setSpacing(5);
        auto* active = textLabel("\u2713 Active", PageFont::system(12, QFont::Medium));
        QPalette accent = active->palette();
        accent.setColor(QPalette::WindowText, Color::brandBlue());
        active->setPalette(accent);
        trailing->addWidget(active, 0, Qt::AlignRight);
        auto* download = smallButton("Download", true);
        download->setObjectName("settings_models_download");
        // Sends the same action as a click on an ordinary row of this model; there is no separate
        // download action.
        connect(download, &QPushButton::clicked, this, [this, selection] { select(selection); });
        trailing->addWidget(download, 0, Qt::AlignRight);
        layout->addLayout(trailing);
        return row;
    }
    case ModelsRowKind::selection: {
        auto* row = new ModelRowButton;
        row->setObjectName(q(id));
        // A separate copy for the hover callback, which compares it with the hovered row long
        // after this function has returned.
        const QString rowID = q(id);
        row->onHover = [this, rowID](bool entered) { rowHoverChanged(rowID, entered); };
        connect(row, &QAbstractButton::clicked, this, [this, selection] { select(selection); });
        selectionRows_[id] = row;
        // Filled before it is laid out, so its first height is its own.
        fillRow(*row, rows, selection);
        return row;
    }
    }
    // Reached only for a value outside the enumeration. An empty widget still gives addRow
    // something valid to place.
    return new QWidget;
}

// Builds the acceleration, language and prewarming rows from the current state. The controls get
// their values before their signals are connected or use signals that only the user triggers, so
// building the section sends nothing to the store.
QWidget* ModelsSettingsView::makeSettingsSection() {
    const State& state = store_.state();
    auto* section = new FormSection("Whisper Settings");
    section->titleLabel()->setObjectName("settings_models_whisper_settings");

    const bool coreML = coreMLAvailable_ && coreMLAvailable_();
    if (coreML) {
        auto* picker = new QWidget;
        picker->setObjectName("settings_models_acceleration");
        auto* layout = new QHBoxLayout(picker);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* group = new QButtonGroup(picker);
        int index = 0;
        for (const char* name : {"Metal", "Neural Engine"}) {
            auto* option = new QPushButton(name);
            option->setCheckable(true);
            // The button's index doubles as its ID in the group: 0 is Metal and 1 is Neural
            // Engine. With Core ML enabled, 0 compares unequal and 1 equal, so just the second one
            // is checked; the handler below reads the ID the same way.
            option->setChecked(state.enableCoreML == (index == 1));
            option->setFont(PageFont::system(11, QFont::Normal));
            group->addButton(option, index++);
            layout->addWidget(option);
        }
        picker->setAccessibleName("Acceleration");
        connect(group, &QButtonGroup::idClicked, this, [this](int id) {
            store_.binding("enableCoreML", &State::enableCoreML).set(id == 1);
        });
        section->addRow("Acceleration",
                        state.enableCoreML
                            ? "Neural Engine uses Core ML. Each Whisper model downloads an additional encoder."
                            : "Metal uses the GPU. Neural Engine uses Core ML and downloads an additional encoder.",
                        picker);
    } else {
        auto* value = textLabel("CPU", PageFont::body());
        value->setObjectName("settings_models_acceleration");
        useSecondaryText(*value);
        section->addRow("Acceleration", "Whisper runs on the CPU of this computer.", value);
    }

    const QString languageCaption =
        state.isWhisperActive() ? "The language spoken in your recordings. Auto-Detect works for most audio."
                                : "Parakeet detects the spoken language automatically. Choose a Whisper model to set it "
                                  "yourself.";
    // The language row has three forms: a fixed text while no Whisper model is active, a picker
    // once the languages are known, and a busy bar until then. The engine and the language codes
    // are in the signature, so moving between the forms causes a rebuild.
    if (!state.isWhisperActive()) {
        auto* value = textLabel("Automatic", PageFont::body());
        value->setObjectName("settings_models_language");
        useSecondaryText(*value);
        section->addRow("Language", languageCaption, value);
    } else if (!state.languages.empty()) {
        auto* picker = new QComboBox;
        picker->setObjectName("settings_models_language");
        picker->setAccessibleName("Language");
        int current = -1;
        for (const auto& language : state.languages) {
            // Read before the item is added, the count equals the index the item is about to get:
            // with "en" second in the list, it is 1. If the stored language is not in the list, -1
            // remains and the picker shows no choice.
            if (language.code == state.selectedTranscriptionLanguage) current = picker->count();
            picker->addItem(q(language.name), q(language.code));
        }
        picker->setCurrentIndex(current);
        // activated reports only choices made by the user, unlike currentIndexChanged, which
        // setCurrentIndex also triggers.
        connect(picker, &QComboBox::activated, this, [this, picker](int index) {
            store_.binding("selectedTranscriptionLanguage", &State::selectedTranscriptionLanguage)
                .set(picker->itemData(index).toString().toStdString());
        });
        section->addRow("Language", languageCaption, picker);
    } else {
        // The list is still on its way.
        auto* busy = new QProgressBar;
        busy->setObjectName("settings_models_language_loading");
        // A range from 0 to 0 turns the bar into a busy indicator without a percentage.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumWidth(60);
        busy->setMaximumHeight(8);
        section->addRow("Language", languageCaption, busy);
    }

    auto* prewarm = new QCheckBox;
    prewarm->setObjectName("settings_models_prewarm");
    prewarm->setChecked(state.enableWhisperPrewarming);
    connect(prewarm, &QCheckBox::toggled, this, [this](bool on) {
        store_.binding("enableWhisperPrewarming", &State::enableWhisperPrewarming).set(on);
    });
    section->addRow("Keep Whisper ready in the background", "Avoids a cold start on the next recording.", prewarm);
    return section;
}

// Updates the registered rows without creating or removing widgets, so focus and hover survive.
// The maps must match the sections on screen, which rebuild sees to.
void ModelsSettingsView::refresh(const ModelsRowPresentation& rows) {
    for (auto& [id, row] : selectionRows_) {
        // Recovers the selection from the map key. For Whisper rows it drops the first 18
        // characters and takes the rest as the model's name, so this line and rowIdentifier must
        // change together.
        const TranscriptionSelection selection = id == "model_row_parakeet"
                                                     ? TranscriptionSelection::parakeet()
                                                     : TranscriptionSelection::whisper(id.substr(18));
        fillRow(*row, rows, selection);
    }
    for (auto& [id, row] : downloadingRows_) {
        // The fraction is cut, not rounded: 0.25 gives 250, and 0.9996 gives 999, so the bar is
        // full only when the fraction reaches 1.
        row.bar->setValue(static_cast<int>(rows.downloadFraction() * 1000.0));
        row.detail->setText(q(rows.downloadDetail()));
    }
}

// Translates the presentation into the row's content. It runs for new rows and again on each
// refresh; setContent drops equal content, so repeating it costs no repaint.
void ModelsSettingsView::fillRow(ModelRowButton& row, const ModelsRowPresentation& rows,
                                 const TranscriptionSelection& selection) const {
    {
        const auto descriptor = rows.descriptor(selection);
        const bool active = rows.isActive(selection);
        const auto action = rows.rowAction(selection);
        ModelRowButton::Content content;
        content.title = q(descriptor.title);
        content.detail = q(descriptor.detail);
        content.status = q(descriptor.metadata.statusLine());
        content.statusColor = toneColor(descriptor.metadata.tone);
        content.active = active;
        // Without an action the trailing text stays unset and the row keeps no room for a word.
        if (action) {
            content.trailing = q(action->title);
            content.trailingColor = toneColor(action->tint);
        }
        content.accessibleValue = active ? "Active" : "Not active";
        row.setContent(std::move(content));
        // Set on the widget rather than in the content, because the row's accessible interface
        // reads the name and description from there.
        row.setAccessibleName(q(ModelsRowPresentation::accessibilityLabel(descriptor)));
        row.setAccessibleDescription(q(rows.accessibilityHint(selection)));
    }
}

} // namespace voxlet::app
