/*
 * Checks the JSON text form of a transcription's metadata in both directions. Writing must give
 * one fixed spelling, with sorted keys, no spaces and absent fields left out, and must throw for
 * numbers JSON cannot hold. Reading must accept other spellings of the same fields, skip unknown
 * keys and throw a decoding error for malformed text or a wrong type. Several tests feed the
 * output of one direction into the other, so a change to the writer also needs a look at the
 * reader.
 */
#include "VoxletCore/Foundation/TranscriptionMetadata.hpp"
#include "VoxletCore/Foundation/TranscriptionMetadataEncodingError.hpp"
#include "VoxletCore/Platform/SQLiteError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace voxlet {
namespace {

// The false flag matters here: it must be written out as false and not be mistaken for an absent
// field. The slash in the trace ID exercises the escaping.
TranscriptionMetadata full() {
    TranscriptionMetadata m;
    m.traceID = "7D1A/trace";
    m.modelIdentifier = "Whisper large-v3-turbo";
    m.engine = "whisper";
    m.isCoreML = false;
    m.processingDuration = 1.5;
    m.audioDuration = 12.25;
    m.languageCode = "en";
    m.sourceAudioFilename = "recording.wav";
    return m;
}

TEST(TranscriptionMetadata, WritesSortedCompactJSONWithEscapedSolidus) {
    EXPECT_EQ(full().jsonText(),
              R"({"audioDuration":12.25,"engine":"whisper","isCoreML":false,"languageCode":"en",)"
              R"("modelIdentifier":"Whisper large-v3-turbo","processingDuration":1.5,)"
              R"("sourceAudioFilename":"recording.wav","traceID":"7D1A\/trace"})");
}

TEST(TranscriptionMetadata, AbsentFieldsAreLeftOut) {
    EXPECT_EQ(TranscriptionMetadata{}.jsonText(), "{}");
    TranscriptionMetadata m;
    m.isCoreML = true;
    EXPECT_EQ(m.jsonText(), R"({"isCoreML":true})");
}

TEST(TranscriptionMetadata, RoundTripsEveryField) {
    EXPECT_EQ(TranscriptionMetadata::fromJSONText(full().jsonText()), full());
    TranscriptionMetadata odd;
    // Backslash, quote and the control byte 0x01 cannot stand bare in a JSON string, so these
    // survive only if the writer escapes them and the reader undoes it. Likewise 0.1 has no exact
    // binary form and must be written with enough digits to read back as the same double.
    odd.traceID = "back\\slash \"quote\" / ü \x01";
    odd.processingDuration = 0.1;
    EXPECT_EQ(TranscriptionMetadata::fromJSONText(odd.jsonText()), odd);
}

TEST(TranscriptionMetadata, RefusesNumbersThatAreNotFinite) {
    // JSON has no spelling for NaN or the infinities. Both durations are tried on their own, so a
    // check on just one of them would fail here.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        TranscriptionMetadata m;
        m.audioDuration = bad;
        EXPECT_THROW(m.jsonText(), TranscriptionMetadataEncodingError);
        TranscriptionMetadata p;
        p.processingDuration = bad;
        EXPECT_THROW(p.jsonText(), TranscriptionMetadataEncodingError);
    }
}

TEST(TranscriptionMetadata, ReadingIgnoresUnknownKeysAndTakesNullAsAbsent) {
    auto m = TranscriptionMetadata::fromJSONText(R"({"engine":"whisper","extra":1,"traceID":null})");
    TranscriptionMetadata expected;
    expected.engine = "whisper";
    EXPECT_EQ(m, expected);
    // An integer is a number for a duration.
    EXPECT_EQ(TranscriptionMetadata::fromJSONText(R"({"audioDuration":3})").audioDuration, 3.0);
}

TEST(TranscriptionMetadata, ReadingFailsOnTheWrongJSONType) {
    // These cover a wrong type per field, a top level that is not an object, text cut off before
    // the closing brace, and empty text. A 1 is not taken as true, nor a quoted "3" as a number.
    const char* bad[] = {
        R"({"audioDuration":"3"})", R"({"isCoreML":1})",   R"({"engine":5})",
        R"({"traceID":["a"]})",     R"([])",               R"("text")",
        R"(not json)",              R"({"engine":"x")",    "",
    };
    for (const char* text : bad) {
        EXPECT_THROW(TranscriptionMetadata::fromJSONText(text), DatabaseDecodingError) << text;
    }
}

TEST(TranscriptionMetadata, InvalidUTF8IsReplacedRatherThanLosingTheRecord) {
    TranscriptionMetadata m;
    // The byte 0xFF can never occur in UTF-8. It comes back as U+FFFD, whose three bytes are EF BF
    // BD, and the rest of the name is unchanged.
    m.sourceAudioFilename = std::string("rec\xFF.wav");
    auto back = TranscriptionMetadata::fromJSONText(m.jsonText());
    EXPECT_EQ(back.sourceAudioFilename, "rec\xEF\xBF\xBD.wav");
}

TEST(TranscriptionMetadata, DeeplyNestedUnknownValuesDoNotOverflowTheStack) {
    // A reader that recursed once per bracket would need 200000 nested frames here, even though
    // the value belongs to a key it ignores.
    std::string text = R"({"engine":"e","extra":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_EQ(TranscriptionMetadata::fromJSONText(text).engine, "e");
}

// The stored form is read by a short path, anything else by the general
// parser: both must give the same fields for the same meaning.
TEST(TranscriptionMetadata, ReadsEveryWritingOfTheSameFieldsAlike) {
    TranscriptionMetadata escaped;
    escaped.engine = "a/b\"c\\d\n\te";
    escaped.audioDuration = 12.25;
    TranscriptionMetadata later;
    later.engine = "second";
    later.processingDuration = 1e-05;
    TranscriptionMetadata negative;
    negative.audioDuration = -0.5;
    negative.isCoreML = true;
    const std::pair<const char*, TranscriptionMetadata> cases[] = {
        {R"({"audioDuration":12.25,"engine":"a\/b\"c\\d\n\te"})", escaped},
        {R"({ "engine" : "a/b\"c\\d\u000a\te", "audioDuration" : 1225e-2 })", escaped},
        {R"({"engine":"first","engine":"second","processingDuration":1e-05})", later},
        {R"({"engine":"first","processingDuration":0.00001,"engine":"second"})", later},
        {R"({"audioDuration":-0.5,"isCoreML":true,"traceID":"x","traceID":null})", negative},
        {R"({"audioDuration":-5E-1,"extra":{"a":[1,2]},"isCoreML":true})", negative},
        {R"({})", TranscriptionMetadata()},
        {R"({"unknown":"\u00e9","other":false,"more":1.5,"none":null})", TranscriptionMetadata()},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(TranscriptionMetadata::fromJSONText(text), expected) << text;
    }
    TranscriptionMetadata accented;
    // The literal is split because c is a hex digit and would otherwise be taken into the \xA9
    // escape.
    accented.sourceAudioFilename = "r\xC3\xA9" "cit.wav";
    EXPECT_EQ(TranscriptionMetadata::fromJSONText(accented.jsonText()), accented);
    EXPECT_EQ(TranscriptionMetadata::fromJSONText(R"({"engine":"\u00e9"})").engine, "\xC3\xA9");
}

// Numbers keep the value the general parser gives them, to the written
// byte: an integer is converted from its exact value (so -0 is 0), an
// integer too long for 64 bits and a fraction are rounded once.
TEST(TranscriptionMetadata, ReadsNumbersAsTheGeneralParserDoes) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it rounds to the even neighbour
    // ending in 992. 18446744073709551615 is 2^64 - 1 and rounds up to 2^64; -9223372036854775809
    // lies one below the signed 64-bit range and rounds to -2^63. The last two cases allow white
    // space before the final brace, a surrogate pair and a leading byte order mark.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"audioDuration":-0})", R"({"audioDuration":0.0})"},
        {R"({"audioDuration":-0.0})", R"({"audioDuration":-0.0})"},
        {R"({"audioDuration":9007199254740993})", R"({"audioDuration":9.007199254740992e+15})"},
        {R"({"audioDuration":18446744073709551615})", R"({"audioDuration":1.8446744073709552e+19})"},
        {R"({"audioDuration":12345678901234567890123})", R"({"audioDuration":1.2345678901234568e+22})"},
        {R"({"audioDuration":-9223372036854775809})", R"({"audioDuration":-9.223372036854776e+18})"},
        {R"({"audioDuration":0.60596448039992568062})", R"({"audioDuration":0.6059644803999257})"},
        {R"({"audioDuration":2.5E+0 , "engine":"\ud83d\ude00"}  )", "{\"audioDuration\":2.5,\"engine\":\"\xF0\x9F\x98\x80\"}"},
        {"\xEF\xBB\xBF{\"engine\":\"x\"}", R"({"engine":"x"})"},
    };
    for (const auto& [text, written] : cases) {
        EXPECT_EQ(TranscriptionMetadata::fromJSONText(text).jsonText(), written) << text;
    }
    // A low surrogate alone and a high one without its partner name no character, so they are
    // refused here, unlike a stray raw byte on writing, which is replaced. The third text has a
    // bracket after the complete object.
    for (const char* bad : {R"({"engine":"\udc00"})", R"({"engine":"\ud800x"})", R"({"engine":"x"}])"}) {
        EXPECT_THROW(TranscriptionMetadata::fromJSONText(bad), DatabaseDecodingError) << bad;
    }
}

TEST(TranscriptionMetadata, ReadingFailsOnTextThatIsNotJSONAfterAStoredLookingStart) {
    // Most of these begin just like stored text and go wrong late, so a quick reader must not
    // return the fields it already has. The parentheses mark two adjacent literals as one element:
    // a complete object followed by a stray x.
    const char* bad[] = {
        R"({"audioDuration":1.})", R"({"audioDuration":01.5})", R"({"audioDuration":.5})",
        (R"({"engine":"x"} )" "x"), R"({"engine":"x",})",         R"({"engine":"x\q"})",
        "{\"engine\":\"a\x01\"}",  "{\"engine\":\"\xFF\"}",     R"({"engine":"x"}{})",
        R"({"isCoreML":truth})",   R"({"engine":nul})",          R"({"audioDuration":1e})",
    };
    for (const char* text : bad) {
        EXPECT_THROW(TranscriptionMetadata::fromJSONText(text), DatabaseDecodingError) << text;
    }
}

} // namespace
} // namespace voxlet
