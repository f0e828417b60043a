/*
 * Maps loose language input, such as a setting or a detected tag, onto a fixed table of speech
 * codes, and derives names, sample phrases and a menu order from that table. The code list and the
 * name map are each built from the table on first use, so a new row reaches both. Input is trimmed
 * and lower-cased through ICU, then matched exactly against the code list; `normalized` answers a
 * miss with "en", while `ttsCode` answers it with none. No order of calls is needed, because the
 * shared statics are built on demand and only read afterwards.
 */
#include "VoxletCore/Foundation/TTSLanguagePolicy.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace voxlet::TTSLanguagePolicy {

namespace {

struct Language {
    const char* code;
    const char* name;
    const char* preview;
};

constexpr const char* fallbackPhrase = "Hello, this is a sample of my voice.";

// Row order is what `availableCodes` returns. The "en" row must stay, since `normalized` falls
// back to it without checking that it exists.
const std::vector<Language>& languages() {
    static const std::vector<Language> table{
        {"en", "English", "Hello, this is a sample of my voice."},
        {"ko", "Korean", "안녕하세요. 제 목소리 샘플입니다."},
        {"ja", "Japanese", "こんにちは。これは私の声のサンプルです。"},
        {"ar", "Arabic", "مرحبًا، هذه عينة من صوتي."},
        {"bg", "Bulgarian", "Здравейте, това е пример за моя глас."},
        {"cs", "Czech", "Ahoj, toto je ukázka mého hlasu."},
        {"da", "Danish", "Hej, dette er en prøve af min stemme."},
        {"de", "German", "Hallo, das ist eine Probe meiner Stimme."},
        {"el", "Greek", "Γεια σας, αυτό είναι ένα δείγμα της φωνής μου."},
        {"es", "Spanish", "Hola, esta es una muestra de mi voz."},
        {"et", "Estonian", "Tere, see on näide minu häälest."},
        {"fi", "Finnish", "Hei, tämä on näyte äänestäni."},
        {"fr", "French", "Bonjour, ceci est un échantillon de ma voix."},
        {"hi", "Hindi", "नमस्ते, यह मेरी आवाज़ का एक नमूना है।"},
        {"hr", "Croatian", "Bok, ovo je uzorak moga glasa."},
        {"hu", "Hungarian", "Helló, ez a hangom mintája."},
        {"id", "Indonesian", "Halo, ini adalah contoh suara saya."},
        {"it", "Italian", "Ciao, questo è un campione della mia voce."},
        {"lt", "Lithuanian", "Sveiki, tai mano balso pavyzdys."},
        {"lv", "Latvian", "Sveiki, šis ir mana balss paraugs."},
        {"nl", "Dutch", "Hallo, dit is een voorbeeld van mijn stem."},
        {"pl", "Polish", "Cześć, to jest próbka mojego głosu."},
        {"pt", "Portuguese", "Olá, esta é uma amostra da minha voz."},
        {"ro", "Romanian", "Bună, aceasta este o mostră a vocii mele."},
        {"ru", "Russian", "Здравствуйте, это образец моего голоса."},
        {"sk", "Slovak", "Ahoj, toto je ukážka môjho hlasu."},
        {"sl", "Slovenian", "Živjo, to je vzorec mojega glasu."},
        {"sv", "Swedish", "Hej, det här är ett prov på min röst."},
        {"tr", "Turkish", "Merhaba, bu sesimin bir örneğidir."},
        {"uk", "Ukrainian", "Вітаю, це зразок мого голосу."},
        {"vi", "Vietnamese", "Xin chào, đây là mẫu giọng nói của tôi."},
        {"na", "Language-agnostic", "Hello, this is a sample of my voice."},
    };
    return table;
}

// Compares bytes exactly, so a caller that accepts loose input has to run `cleaned` first.
bool isAvailable(const std::string& code) {
    const auto& codes = availableCodes();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The size is passed explicitly because a string view need not end in a null character. ICU turns
// ill-formed bytes into U+FFFD.
icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// White space and new lines trimmed from both ends.
icu::UnicodeString trimmed(std::string_view text) {
    const icu::UnicodeString whole = fromUTF8(text);
    int32_t start = 0;
    int32_t end = whole.length();
    // Indexes count UTF-16 units, so `moveIndex32` steps by whole code points and never splits a
    // surrogate pair. For text that is all white space, `start` reaches `end` and the result is
    // empty.
    while (start < end && u_hasBinaryProperty(whole.char32At(start), UCHAR_WHITE_SPACE)) {
        start = whole.moveIndex32(start, 1);
    }
    while (end > start) {
        // `end` is exclusive, so the character before it is the one tested. "  ko " starts with
        // `start` 2 and `end` 5; the space at 4 moves `end` to 4, the "o" at 3 stops the loop, and
        // two units are kept.
        const int32_t previous = whole.moveIndex32(end, -1);
        if (!u_hasBinaryProperty(whole.char32At(previous), UCHAR_WHITE_SPACE)) break;
        end = previous;
    }
    return icu::UnicodeString(whole, start, end - start);
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

// Trimmed, then lower-cased.
std::string cleaned(std::string_view text) {
    icu::UnicodeString value = trimmed(text);
    // The root locale keeps the result independent of the user's language: Turkish rules would
    // turn "ID" into a dotless "ıd", which would not match "id".
    value.toLower(icu::Locale::getRoot());
    return toUTF8(value);
}

// The first non-empty piece between "-" separators; the whole text when
// there is none.
std::string firstPiece(const std::string& text) {
    // "-en--US" gives `begin` 1 and `end` 3, hence "en"; "---" has no piece and comes back whole.
    const auto begin = text.find_first_not_of('-');
    if (begin == std::string::npos) return text;
    const auto end = text.find('-', begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The current locale's name of a language code; none when it has none.
std::optional<std::string> localizedLanguageName(const std::string& code) {
    if (code.empty() || code.size() >= ULOC_FULLNAME_CAPACITY) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UChar name[ULOC_FULLNAME_CAPACITY];
    // A name that exactly fills the buffer is only a warning to ICU, not a failure, which is why
    // the length is checked as well as the status.
    const int32_t length =
        uloc_getDisplayLanguage(code.c_str(), icu::Locale::getDefault().getName(), name, ULOC_FULLNAME_CAPACITY, &status);
    // Without data ICU answers the code itself with a warning.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0 || length >= ULOC_FULLNAME_CAPACITY) {
        return std::nullopt;
    }
    return toUTF8(icu::UnicodeString(name, length));
}

} // namespace

const std::vector<std::string>& availableCodes() {
    static const std::vector<std::string> codes = [] {
        std::vector<std::string> result;
        for (const auto& language : languages()) result.emplace_back(language.code);
        return result;
    }();
    return codes;
}

// Keyed and ordered by code, so it does not keep the table's order.
const std::map<std::string, std::string>& displayNames() {
    static const std::map<std::string, std::string> names = [] {
        std::map<std::string, std::string> result;
        for (const auto& language : languages()) result.emplace(language.code, language.name);
        return result;
    }();
    return names;
}

// " KO " becomes "ko", but region tags are not cut: "ko-KR" matches no code and gives "en".
// `ttsCode` is the one that reduces a tag to its language.
std::string normalized(std::string_view code) {
    std::string result = cleaned(code);
    return isAvailable(result) ? result : "en";
}

bool isValid(std::string_view code) { return isAvailable(std::string(code)); }

int maxChunkLength(std::string_view code) {
    const std::string language = normalized(code);
    return language == "ko" || language == "ja" ? 120 : 300;
}

// "pt-BR" gives "pt"; "zh-Hans" gives none because "zh" has no row. "na" needs its own test since
// it is in the code list.
std::optional<std::string> ttsCode(std::string_view bcp47) {
    const std::string tag = cleaned(bcp47);
    if (tag.empty()) return std::nullopt;
    std::string language = firstPiece(tag);
    if (language == "na" || !isAvailable(language)) return std::nullopt;
    return language;
}

std::string displayName(std::string_view codeOrBCP47) {
    // Only trimmed, not lower-cased, so input that nobody can name is returned in its own case.
    const std::string input = toUTF8(trimmed(codeOrBCP47));
    if (const auto code = ttsCode(input)) {
        const auto& names = displayNames();
        if (const auto found = names.find(*code); found != names.end()) return found->second;
    }
    return localizedLanguageName(firstPiece(input)).value_or(input);
}

std::string previewPhrase(std::string_view code) {
    const std::string language = normalized(code);
    for (const auto& entry : languages()) {
        if (language == entry.code) return entry.preview;
    }
    return fallbackPhrase;
}

std::vector<PickerLanguage> sortedForPicker() {
    const auto& names = displayNames();
    // English and "na" are held apart so that sorting cannot move them.
    std::optional<PickerLanguage> head;
    std::optional<PickerLanguage> tail;
    std::vector<PickerLanguage> middle;
    for (const auto& code : availableCodes()) {
        const auto found = names.find(code);
        PickerLanguage entry{code, found != names.end() ? found->second : code};
        if (code == "en") head = std::move(entry);
        else if (code == "na") tail = std::move(entry);
        else middle.push_back(std::move(entry));
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    if (U_SUCCESS(status) && collator) {
        // Secondary strength tells accents apart but not case.
        collator->setStrength(icu::Collator::SECONDARY);
        // Only a strict "less" counts, as the sort requires; names that compare equal keep their
        // table order because the sort is stable.
        std::stable_sort(middle.begin(), middle.end(), [&](const PickerLanguage& a, const PickerLanguage& b) {
            UErrorCode compareStatus = U_ZERO_ERROR;
            return collator->compareUTF8(a.name, b.name, compareStatus) == UCOL_LESS;
        });
    } else {
        // Without a collator the names are ordered by their bytes, which ignores the locale but
        // still gives a complete list.
        std::stable_sort(middle.begin(), middle.end(),
                         [](const PickerLanguage& a, const PickerLanguage& b) { return a.name < b.name; });
    }
    std::vector<PickerLanguage> result;
    result.reserve(middle.size() + 2);
    if (head) result.push_back(std::move(*head));
    for (auto& entry : middle) result.push_back(std::move(entry));
    if (tail) result.push_back(std::move(*tail));
    return result;
}

} // namespace voxlet::TTSLanguagePolicy
