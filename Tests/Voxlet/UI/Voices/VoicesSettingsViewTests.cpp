#include "Voxlet/UI/Voices/VoicesSettingsView.hpp"

#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/UI/SettingsWindow/FormSection.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsRowButton.hpp"
#include "Voxlet/UI/Voices/VoiceAvatarView.hpp"
#include "Voxlet/UI/Voices/VoicePersonaRow.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/MainActor.hpp"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using Feature = VoicesFeature;
using Store = TestStore<Feature::State, Feature::Action>;

void application() {
    static int argc = 1;
    static char name[] = "VoicesSettingsViewTests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

// A state with these settings, read from no store.
Feature::State fixture(std::string voice, std::string language) {
    Feature::State state;
    state.selectedVoiceID = std::move(voice);
    state.selectedTTSLanguage = std::move(language);
    return state;
}

std::vector<VoiceInfo> voices(std::initializer_list<const char*> ids) {
    std::vector<VoiceInfo> list;
    for (const char* id : ids) list.emplace_back(id);
    return list;
}

std::vector<std::string> ids(const std::vector<VoiceInfo>& list) {
    std::vector<std::string> result;
    for (const auto& voice : list) result.push_back(voice.name);
    return result;
}

QString accessibleName(QWidget* widget) {
    auto* interface = QAccessible::queryAccessibleInterface(widget);
    return interface ? interface->text(QAccessible::Name) : QString();
}

bool accessibleSelected(QWidget* widget) {
    auto* interface = QAccessible::queryAccessibleInterface(widget);
    return interface && interface->state().selected;
}

// The row identifiers inside one section, top to bottom.
QStringList rowNamesIn(QWidget* section) {
    QStringList names;
    for (auto* row : section->findChildren<SettingsRowButton*>()) {
        if (row->objectName().startsWith(QStringLiteral("settings_voice_row_"))) names << row->objectName();
    }
    return names;
}

class VoicesPage : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        main = concurrency::MainActor::installManual();
    }

    void open(Feature::State state) {
        view.reset();
        store = std::make_unique<Store>(std::move(state), reducer(Feature{}));
        view = std::make_unique<VoicesSettingsView>(store->store());
        view->resize(560, 900);
    }

    SettingsRowButton* row(const std::string& id) const {
        return view->findChild<SettingsRowButton*>(QString::fromStdString("settings_voice_row_" + id));
    }
    SettingsRowButton* preview(const std::string& id) const {
        return view->findChild<SettingsRowButton*>(QString::fromStdString("settings_voice_preview_" + id));
    }

    void TearDown() override { view.reset(); }

    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<concurrency::ManualExecutor> main;
    std::unique_ptr<Store> store;
    std::unique_ptr<VoicesSettingsView> view;
};

TEST(VoiceGrouping, FemaleThenMaleThenOtherInTheCataloguesOrderWithoutEmptyGroups) {
    struct Case {
        const char* name;
        std::vector<VoiceInfo> catalogue;
        std::vector<std::pair<QString, std::vector<std::string>>> groups;
    };
    const std::vector<Case> cases = {
        {"the built-in voices, mixed", voices({"M2", "F1", "M1", "F3"}),
         {{"Female", {"F1", "F3"}}, {"Male", {"M2", "M1"}}}},
        {"ids without a persona go by their letter, in either case", voices({"f9", "Custom", "m12", "F", "M7x"}),
         {{"Female", {"f9"}}, {"Male", {"m12"}}, {"Other", {"Custom", "F", "M7x"}}}},
        {"only men", voices({"M3", "M4"}), {{"Male", {"M3", "M4"}}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto groups = VoicesSettingsView::groupedVoices(c.catalogue);
        ASSERT_EQ(groups.size(), c.groups.size());
        for (std::size_t i = 0; i < groups.size(); ++i) {
            EXPECT_EQ(groups[i].title, c.groups[i].first);
            EXPECT_EQ(ids(groups[i].voices), c.groups[i].second);
        }
    }
}

// Like every page it starts with its title; the search field comes under it.
TEST_F(VoicesPage, TheTitleComesFirstAndTheSearchFieldUnderIt) {
    open(fixture("M1", "en"));
    auto* header = view->findChild<QWidget*>(QStringLiteral("settings_page_voices"));
    auto* search = view->findChild<QWidget*>(QStringLiteral("settings_voices_search"));
    ASSERT_TRUE(header && search);
    // The page's lines from the top: which one holds each.
    const auto lineOf = [&](QWidget* widget) {
        auto* page = view->layout();
        for (int i = 0; i < page->count(); ++i) {
            auto* line = page->itemAt(i)->layout();
            if (line && line->indexOf(widget) >= 0) return i;
        }
        return -1;
    };
    EXPECT_EQ(lineOf(header), 0);
    EXPECT_EQ(lineOf(search), 1);
}

TEST_F(VoicesPage, ShowsOneSectionPerGenderWithTheRowsInCatalogueOrder) {
    auto state = fixture("M1", "en");
    state.voices = voices({"M2", "F4", "zed", "F1", "M1"});
    open(state);
    EXPECT_EQ(view->sectionTitles(), (QStringList{"Language preference", "Female", "Male", "Other"}));
    auto* female = view->findChild<FormSection*>(QStringLiteral("settings_voices_group_Female"));
    auto* male = view->findChild<FormSection*>(QStringLiteral("settings_voices_group_Male"));
    auto* other = view->findChild<FormSection*>(QStringLiteral("settings_voices_group_Other"));
    ASSERT_TRUE(female && male && other);
    EXPECT_EQ(female->titleLabel()->text(), "Female");
    EXPECT_EQ(rowNamesIn(female), (QStringList{"settings_voice_row_F4", "settings_voice_row_F1"}));
    EXPECT_EQ(rowNamesIn(male), (QStringList{"settings_voice_row_M2", "settings_voice_row_M1"}));
    EXPECT_EQ(rowNamesIn(other), (QStringList{"settings_voice_row_zed"}));
    EXPECT_EQ(view->emptyLabel(), nullptr);

    // A search for a man's name: only the "Male" section is left.
    store->store().send(Feature::internal(Feature::Internal::VoicesUpdated{voices({"M3"})}));
    store->receive(Feature::internal(Feature::Internal::VoicesUpdated{voices({"M3"})}),
                   [](auto& s) { s.voices = voices({"M3"}); });
    EXPECT_EQ(view->sectionTitles(), (QStringList{"Language preference", "Male"}));
    EXPECT_EQ(row("F4"), nullptr) << "the old rows are gone at once";
    EXPECT_NE(row("M3"), nullptr);
}

TEST_F(VoicesPage, AnEmptyCatalogueSaysWhetherNothingMatchedOrNothingIsThere) {
    struct Case {
        std::string query;
        QString text;
    };
    const std::vector<Case> cases = {
        {"", QStringLiteral("No available voices")},
        {"zz", QStringLiteral("No voices match \u201Czz\u201D")},
        {"  Ma ", QStringLiteral("No voices match \u201C  Ma \u201D")},
        {"\u00E9l\u00E9na", QStringLiteral("No voices match \u201C\u00E9l\u00E9na\u201D")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto state = fixture("M1", "en");
        state.searchQuery = c.query;
        open(state);
        ASSERT_NE(view->emptyLabel(), nullptr);
        EXPECT_EQ(view->emptyLabel()->text(), c.text);
        EXPECT_EQ(view->sectionTitles(), (QStringList{"Language preference"}));
        EXPECT_EQ(view->searchField()->text(), QString::fromStdString(c.query));
        store->finish();
    }
}

TEST_F(VoicesPage, EveryVoiceHasItsRowAndPreviewIdentifiersAndTheyActForThatVoice) {
    auto state = fixture("M1", "en");
    state.voices = voices({"F2", "M5", "custom_1"});
    open(state);
    for (const char* id : {"F2", "M5", "custom_1"}) {
        SCOPED_TRACE(id);
        ASSERT_NE(row(id), nullptr);
        ASSERT_NE(preview(id), nullptr);
    }
    // A voice without a persona shows its id and no descriptor.
    EXPECT_EQ(accessibleName(row("custom_1")), "custom_1");
    EXPECT_EQ(accessibleName(preview("custom_1")), "Play sample of custom_1");
    EXPECT_EQ(preview("custom_1")->toolTip(), "Play a short sample");

    row("F2")->click();
    store->receive(Feature::view(Feature::View::SelectTapped{VoiceInfo("F2")}), [](auto& s) { s.selectedVoiceID = "F2"; });
    EXPECT_TRUE(accessibleSelected(row("F2")));
    EXPECT_FALSE(accessibleSelected(row("M5")));

    preview("M5")->click();
    store->receive(Feature::view(Feature::View::PreviewTapped{VoiceInfo("M5")}));
    store->receive(Feature::delegate(Feature::Delegate::PreviewSpeakRequested{"Hello, this is a sample of my voice.", "M5"}));
    store->finish();
}

TEST_F(VoicesPage, TheSelectedRowReadsNameDescriptorAndSelectedAndShowsTheCheckMark) {
    auto state = fixture("F1", "en");
    state.voices = voices({"F1", "M3"});
    open(state);
    EXPECT_EQ(accessibleName(row("F1")), "Clara, Balanced and warm, selected");
    EXPECT_TRUE(accessibleSelected(row("F1")));
    EXPECT_EQ(accessibleName(row("M3")), "Liam, Casual and clear");
    EXPECT_FALSE(accessibleSelected(row("M3")));
    EXPECT_NE(row("F1")->findChild<QLabel*>(QStringLiteral("checkmark")), nullptr);
    EXPECT_EQ(row("M3")->findChild<QLabel*>(QStringLiteral("checkmark")), nullptr);
    auto* chosen = row("F1")->findChild<VoiceAvatarView*>();
    auto* other = row("M3")->findChild<VoiceAvatarView*>();
    ASSERT_TRUE(chosen && other);
    EXPECT_TRUE(chosen->isSelected());
    EXPECT_EQ(chosen->letter(), "C");
    EXPECT_FALSE(other->isSelected());
    EXPECT_EQ(other->tint(), VoiceAvatarView::tint(VoiceGender::male, other->palette()));
    // The row is one element: its texts are not read a second time.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row("F1"))->childCount(), 0);
}

TEST_F(VoicesPage, TheVoiceWhoseSamplePlaysOffersStopAndTheOthersPlay) {
    auto state = fixture("M1", "en");
    state.voices = voices({"F4", "M1"});
    state.previewVoiceID = "F4";
    state.isPreviewPlaying = true;
    open(state);
    EXPECT_EQ(preview("F4")->toolTip(), "Stop sample");
    EXPECT_EQ(accessibleName(preview("F4")), "Stop sample of Maya");
    EXPECT_NE(preview("F4")->findChild<QLabel*>(QStringLiteral("stop.fill")), nullptr);
    EXPECT_EQ(preview("M1")->toolTip(), "Play a short sample");
    EXPECT_EQ(accessibleName(preview("M1")), "Play sample of Julian");
    EXPECT_NE(preview("M1")->findChild<QLabel*>(QStringLiteral("play.fill")), nullptr);
    preview("F4")->click();
    store->receive(Feature::view(Feature::View::PreviewTapped{VoiceInfo("F4")}));
    store->receive(Feature::delegate(Feature::Delegate::PreviewStopRequested{}));
    store->finish();
}

TEST_F(VoicesPage, ShowingAndHidingThePageSendAppearAndDisappear) {
    auto state = fixture("M1", "en");
    state.previewVoiceID = "M1";
    state.isPreviewPlaying = true;
    open(state);
    view->show();
    store->receive(Feature::view(Feature::View::OnAppear{}));
    view->hide();
    store->receive(Feature::view(Feature::View::OnDisappear{}));
    store->receive(Feature::delegate(Feature::Delegate::PreviewStopRequested{}));
    store->finish();
}

TEST_F(VoicesPage, TheSearchFieldAndTheLanguagePickerSendTheirBindings) {
    open(fixture("M1", "ko"));
    EXPECT_EQ(view->searchField()->placeholderText(), "Search by name or style");
    auto* picker = view->languagePicker();
    ASSERT_EQ(picker->count(), 32);
    EXPECT_EQ(picker->itemData(0).toString(), "en");
    EXPECT_EQ(picker->itemData(picker->count() - 1).toString(), "na");
    EXPECT_EQ(picker->currentData().toString(), "ko");
    auto* caption = view->findChild<QLabel*>(QStringLiteral("settings_voices_language_caption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(),
              QStringLiteral("Used for voice previews and when language detection is unsure. Read detects the "
                             "text\u2019s language and speaks in it when Supertonic supports it (31 languages); "
                             "text in any other language is not read."));

    QTest::keyClicks(view->searchField(), "Ma");
    store->receive(Feature::bindSearchQuery("M"), [](auto& s) { s.searchQuery = "M"; });
    store->receive(Feature::bindSearchQuery("Ma"), [](auto& s) { s.searchQuery = "Ma"; });
    EXPECT_EQ(view->searchField()->text(), "Ma");
    // The clear button empties the query too.
    view->searchField()->clear();
    store->receive(Feature::bindSearchQuery(""), [](auto& s) { s.searchQuery = ""; });

    const int german = picker->findData(QStringLiteral("de"));
    ASSERT_GE(german, 0);
    emit picker->activated(german);
    store->receive(Feature::bindSelectedTTSLanguage("de"), [](auto& s) { s.selectedTTSLanguage = "de"; });
    EXPECT_EQ(picker->currentData().toString(), "de");
    store->finish();
}

} // namespace
} // namespace voxlet::app::test
