/*
 * Lays out the Voices page once, then keeps it in step with the store: render runs for the first
 * state and for each one observed, and rebuilds the catalogue when something it shows has changed.
 * User input goes the other way, through bindings for the search text and the language and through
 * actions sent by the rows. Since render also writes to the search field and the picker, each of
 * them has a way to keep those writes from going back to the store as user input. The shown fields
 * record what the catalogue was made from and must be updated with every rebuild.
 */
#include "Voxlet/UI/Voices/VoicesSettingsView.hpp"

#include "Voxlet/Logic/SettingsWindow/SettingsTab.hpp"
#include "Voxlet/UI/SettingsWindow/FormSection.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsPageHeader.hpp"
#include "Voxlet/UI/Voices/VoicePersonaRow.hpp"

#include "VoxletCore/Foundation/TTSLanguagePolicy.hpp"

#include <QComboBox>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace voxlet::app {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

const QString languageCaption = QStringLiteral(
    "Used for voice previews and when language detection is unsure. Read detects the text\u2019s language and speaks "
    "in it when Supertonic supports it (31 languages); text in any other language is not read.");

} // namespace

std::vector<VoicesSettingsView::VoiceGroup> VoicesSettingsView::groupedVoices(const std::vector<VoiceInfo>& voices) {
    VoiceGroup female{QStringLiteral("Female"), {}};
    VoiceGroup male{QStringLiteral("Male"), {}};
    VoiceGroup other{QStringLiteral("Other"), {}};
    for (const auto& voice : voices) {
        const auto gender = voice.gender();
        // Tested first, as the comparison below reads the optional's value.
        if (!gender) {
            other.voices.push_back(voice);
        } else if (*gender == VoiceGender::female) {
            female.voices.push_back(voice);
        } else {
            male.voices.push_back(voice);
        }
    }
    std::vector<VoiceGroup> groups;
    // This order is the order on the page; each group is moved out, so the three locals are not
    // used after the loop.
    for (auto* group : {&female, &male, &other}) {
        if (!group->voices.empty()) groups.push_back(std::move(*group));
    }
    return groups;
}

QString VoicesSettingsView::emptyCatalogueText(const std::string& searchQuery) {
    // Two different cases: with no search the catalogue itself is empty, otherwise the search left
    // nothing, and its text is quoted back to the user.
    if (searchQuery.empty()) return QStringLiteral("No available voices");
    return QStringLiteral("No voices match \u201C") + qs(searchQuery) + QStringLiteral("\u201D");
}

VoicesSettingsView::VoicesSettingsView(VoicesStore store, QWidget* parent) : QWidget(parent), store_(std::move(store)) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(16);

    auto* header = new SettingsPageHeader(
        SettingsTab::voices, QStringLiteral("Pick who reads selected text. Play a sample, then click a voice to use it."));
    auto* headerLine = new QVBoxLayout();
    headerLine->setContentsMargins(20, 16, 20, 0);
    headerLine->addWidget(header);
    page->addLayout(headerLine);

    // The search field under the title, as every page starts with its title.
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("settings_voices_search"));
    search_->setPlaceholderText(QStringLiteral("Search by name or style"));
    search_->setAccessibleName(QStringLiteral("Search by name or style"));
    search_->setClearButtonEnabled(true);
    search_->setFont(PageFont::body());
    auto* searchLine = new QVBoxLayout();
    searchLine->setContentsMargins(20, 0, 20, 0);
    searchLine->addWidget(search_);
    page->addLayout(searchLine);
    auto searchQuery = store_.binding("searchQuery", &VoicesFeature::State::searchQuery);
    // Every change the user makes, the clear button's too; the state's own
    // text coming back sends nothing.
    QObject::connect(search_, &QLineEdit::textChanged, this, [searchQuery](const QString& text) {
        // When render puts the state's text into the field, textChanged fires as well; the two
        // texts are then equal and nothing is sent, which stops the change from going round in a
        // loop.
        if (text.toStdString() != searchQuery.get()) searchQuery.set(text.toStdString());
    });

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Has no parent yet: the scroll area takes it over in setWidget, which comes after its layout
    // has been filled.
    auto* form = new QWidget();
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(20, 0, 20, 20);
    formLayout->setSpacing(16);

    auto* languageSection = new FormSection(QStringLiteral("Language preference"), form);
    language_ = new QComboBox();
    language_->setObjectName(QStringLiteral("settings_voices_language"));
    // The name is what the user sees; the code is kept as the item's data, which the handler below
    // stores and render searches for.
    for (const auto& entry : TTSLanguagePolicy::sortedForPicker()) language_->addItem(qs(entry.name), qs(entry.code));
    languageSection->addRow(QStringLiteral("Preferred language"), QString(), language_);
    auto* caption = new QLabel(form);
    caption->setObjectName(QStringLiteral("settings_voices_language_caption"));
    caption->setTextFormat(Qt::PlainText);
    caption->setText(languageCaption);
    caption->setWordWrap(true);
    caption->setFont(PageFont::caption());
    useSecondaryText(*caption);
    auto* languageBlock = new QVBoxLayout();
    languageBlock->setSpacing(6);
    languageBlock->addWidget(languageSection);
    languageBlock->addWidget(caption);
    formLayout->addLayout(languageBlock);
    auto selectedLanguage = store_.binding("selectedTTSLanguage", &VoicesFeature::State::selectedTTSLanguage);
    // The activated signal comes from the user's choice and not from setCurrentIndex, so render
    // can move the picker without sending the language back.
    QObject::connect(language_, &QComboBox::activated, this, [this, selectedLanguage](int index) {
        selectedLanguage.set(language_->itemData(index).toString().toStdString());
    });

    // A container of its own for the part that is rebuilt, so clearing it leaves the search field,
    // the language section and their focus alone.
    catalogue_ = new QWidget(form);
    catalogueLayout_ = new QVBoxLayout(catalogue_);
    catalogueLayout_->setContentsMargins(0, 0, 0, 0);
    catalogueLayout_->setSpacing(16);
    formLayout->addWidget(catalogue_);
    formLayout->addStretch(1);
    scroll->setWidget(form);
    page->addWidget(scroll, 1);

    // Needs every widget made above, as it writes to the search field, the picker and the
    // catalogue's layout. Called here so that the page is filled without waiting for a first
    // change.
    render(store_.state());
    subscription_ = store_.observe([this](const VoicesFeature::State& state) { render(state); });
}

VoicesSettingsView::~VoicesSettingsView() = default;

QStringList VoicesSettingsView::sectionTitles() const { return QStringList{QStringLiteral("Language preference")} + titles_; }

void VoicesSettingsView::render(const VoicesFeature::State& state) {
    // A text set from the state while the user types would move the caret.
    if (search_->text().toStdString() != state.searchQuery) search_->setText(qs(state.searchQuery));
    // A code that is not in the list gives -1, which leaves the picker with nothing chosen instead
    // of showing a wrong language.
    const int index = language_->findData(qs(state.selectedTTSLanguage));
    if (index != language_->currentIndex()) language_->setCurrentIndex(index);
    // Rebuilding replaces every row, so it is skipped while nothing shown has changed. The query
    // counts just when there are no voices, as only the empty text quotes it: going from "an" to
    // "ann" with the same voices found keeps the rows, but with none found the text must change.
    // The built_ flag makes the first call build even when the state equals the fields' initial
    // values.
    if (built_ && shownVoices_ == state.voices && shownSelection_ == state.selectedVoiceID &&
        shownPreview_ == state.previewVoiceID && shownPlaying_ == state.isPreviewPlaying &&
        (!state.voices.empty() || shownQuery_ == state.searchQuery)) {
        return;
    }
    rebuildCatalogue(state);
}

void VoicesSettingsView::rebuildCatalogue(const VoicesFeature::State& state) {
    // Recorded before the early return for an empty catalogue, so both outcomes are remembered for
    // the comparison in render.
    built_ = true;
    shownVoices_ = state.voices;
    shownSelection_ = state.selectedVoiceID;
    shownPreview_ = state.previewVoiceID;
    shownPlaying_ = state.isPreviewPlaying;
    shownQuery_ = state.searchQuery;
    while (auto* item = catalogueLayout_->takeAt(0)) {
        if (auto* widget = item->widget()) {
            // Out of the page at once (a lookup must not find the old rows);
            // freed later, as the click that changed the state may come
            // from one of them.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands over the layout item, which is separate from the widget it held and has to
        // be deleted here.
        delete item;
    }
    titles_.clear();
    // The old label goes away with its section, so the pointer must not outlive this step;
    // emptyLabel() also promises null while there are groups.
    empty_ = nullptr;

    if (state.voices.empty()) {
        auto* section = new FormSection(QString(), catalogue_);
        // This section has no title, so its label is hidden.
        section->titleLabel()->hide();
        empty_ = new QLabel();
        empty_->setObjectName(QStringLiteral("settings_voices_empty"));
        empty_->setTextFormat(Qt::PlainText);
        empty_->setText(emptyCatalogueText(state.searchQuery));
        empty_->setFont(PageFont::body());
        empty_->setContentsMargins(10, 10, 10, 10);
        useSecondaryText(*empty_);
        section->addRow(empty_);
        catalogueLayout_->addWidget(section);
        // The titles stay empty here, so sectionTitles() gives just the language section.
        return;
    }
    for (const auto& group : groupedVoices(state.voices)) {
        auto* section = new FormSection(group.title, catalogue_);
        section->setObjectName(QStringLiteral("settings_voices_group_") + group.title);
        // Each row reads the selection and the preview from the store's state as it is made, which
        // is why a change in either has to lead to a rebuild.
        for (const auto& voice : group.voices) section->addRow(new VoicePersonaRow(store_, voice), 50);
        catalogueLayout_->addWidget(section);
        // Added along with its section, so sectionTitles() follows the order on the page.
        titles_ << group.title;
    }
}

void VoicesSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window brought back from an icon is not the page appearing again.
    if (!event->spontaneous()) store_.send(VoicesFeature::view(VoicesFeature::View::OnAppear{}));
}

void VoicesSettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The same test as in showEvent keeps the two actions paired: minimising the window sends no
    // OnDisappear, just as restoring it sends no OnAppear.
    if (!event->spontaneous()) store_.send(VoicesFeature::view(VoicesFeature::View::OnDisappear{}));
}

} // namespace voxlet::app
