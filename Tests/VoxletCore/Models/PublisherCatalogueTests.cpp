// The values under the publisher source: the digests a file is checked by,
// the reading of a publisher's listing, the redirect rule, and which source
// is in force.

#include "VoxletCore/Models/ContentDigest.hpp"
#include "VoxletCore/Models/ModelFileDigest.hpp"
#include "VoxletCore/Models/ModelSourceChoice.hpp"
#include "VoxletCore/Models/PublisherCatalogue.hpp"
#include "VoxletCore/Extensions/DecodingError.hpp"
#include "VoxletCore/Platform/HTTPRedirectRule.hpp"

#include "ModelHost.hpp"
#include "PublisherHost.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace voxlet::test {
namespace {

TEST(ContentDigestTests, AFileIsDigestedAsIndependentToolsDigestIt) {
    const auto folder = freshFolder("digests");
    struct Case {
        std::int64_t size;
        std::uint32_t seed;
    };
    // Empty, small, and past the reader's chunk size.
    for (const auto& [size, seed] : std::vector<Case>{{0, 1}, {6, 2}, {3 * 262144 + 17, 3}}) {
        const auto path = folder / ("file-" + std::to_string(size));
        std::ofstream(path, std::ios::binary) << patternBytes(size, seed);
        EXPECT_EQ(ModelFileDigest::calculateSynchronously(path, DigestKind::md5), md5sum(path));
        EXPECT_EQ(ModelFileDigest::calculateSynchronously(path, DigestKind::sha256), "sha256:" + sha256sum(path));
        EXPECT_EQ(ModelFileDigest::calculateSynchronously(path, DigestKind::gitBlob), "gitblob:" + gitBlobId(path));
    }
    EXPECT_EQ(ModelFileDigest::calculateSynchronously(folder / "absent", DigestKind::sha256), std::nullopt);
}

TEST(ContentDigestTests, AnExpectedDigestNamesItsKindAndAnEntityTagCarriesItsDigits) {
    struct Case {
        std::map<std::string, std::string> hashes;
        std::optional<std::string> digest;
        std::optional<std::string> etag;
    };
    const std::string sha(64, 'c');
    const std::string blob(40, 'd');
    const std::vector<Case> cases = {
        {{{"md5", "abc"}, {"sha256", sha}}, "abc", "\"abc\""}, // the manifest host's MD5 goes first
        {{{"sha256", sha}, {"gitblob", blob}}, "sha256:" + sha, "\"" + sha + "\""},
        {{{"gitblob", blob}}, "gitblob:" + blob, "\"" + blob + "\""},
        {{}, std::nullopt, std::nullopt},
    };
    for (const auto& [hashes, digest, etag] : cases) {
        ManifestItem item;
        item.path = "models/a";
        if (!hashes.empty()) item.hashes = hashes;
        EXPECT_EQ(item.digest(), digest);
        EXPECT_EQ(item.etag(), etag);
        if (digest) EXPECT_EQ(ContentDigest::tagged(ContentDigest::kindOf(*digest), ContentDigest::digitsOf(*digest)), *digest);
    }
}

TEST(PublisherCatalogueTests, RepositoryPathsMapOntoTheCatalogue) {
    const auto& publishers = ModelPublisher::catalogue();
    ASSERT_EQ(publishers.size(), 3u);
    struct Case {
        std::size_t publisher;
        std::string path;
        std::optional<std::string> catalogue;
    };
    const std::vector<Case> cases = {
        {0, "encoder-model.int8.onnx", "models/parakeet/encoder-model.int8.onnx"},
        {0, "vocab.txt", "models/parakeet/vocab.txt"},
        {0, "sub/vocab.txt", std::nullopt},
        {1, "onnx/tts.json", "models/supertonic/onnx/tts.json"},
        {1, "voice_styles/M1.json", "models/supertonic/voice_styles/M1.json"},
        {1, "voice_styles/README.md", std::nullopt},
        {1, "README.md", std::nullopt},
        {2, "ggml-tiny.bin", "models/whisper/ggml-tiny.bin"},
        {2, "ggml-tiny-encoder.mlmodelc.zip", std::nullopt},
        {2, "models/ggml-tiny.bin", std::nullopt},
    };
    for (const auto& [publisher, path, catalogue] : cases) {
        EXPECT_EQ(publishers[publisher].cataloguePath(path), catalogue) << path;
    }
}

TEST(PublisherCatalogueTests, AListingPageGivesSizesAndDigestsOfTheFilesTheCatalogueUses) {
    const std::string sha(64, 'e');
    const std::string blob(40, 'f');
    const std::string page = R"([
        {"type": "directory", "oid": ")" + blob + R"(", "size": 0, "path": "onnx"},
        {"type": "file", "oid": ")" + blob + R"(", "size": 134, "path": "onnx/vocoder.onnx",
         "lfs": {"oid": ")" + sha + R"(", "size": 123456789, "pointerSize": 134}},
        {"type": "file", "oid": ")" + blob + R"(", "size": 12, "path": "onnx/tts.json"},
        {"type": "file", "oid": "not hex", "size": 12, "path": "onnx/unicode_indexer.json"},
        {"type": "file", "oid": ")" + blob + R"(", "size": -1, "path": "voice_styles/F1.json"},
        {"type": "file", "oid": ")" + blob + R"(", "size": 5, "path": "README.md"},
        {"type": "file", "oid": ")" + std::string(40, 'a') + R"(", "size": 99, "path": "onnx/tts.json"}
    ])";
    PublisherListing listing;
    listing.addListingPage(ModelPublisher::catalogue()[1], "abc123", page);
    ASSERT_EQ(listing.items.size(), 2u);
    EXPECT_EQ(listing.items[0].path, "models/supertonic/onnx/vocoder.onnx");
    EXPECT_EQ(listing.items[0].size.wrappedValue, 123456789); // the content's size, not the pointer's
    EXPECT_EQ(listing.items[0].digest(), "sha256:" + sha);
    EXPECT_EQ(listing.items[1].digest(), "gitblob:" + blob); // a path listed twice keeps its first entry
    EXPECT_EQ(listing.items[1].size.wrappedValue, 12);
    EXPECT_EQ(listing.files.at("models/supertonic/onnx/tts.json"),
              (PublishedFile{"Supertone/supertonic-3", "abc123", "onnx/tts.json"}));
    EXPECT_EQ(listing.commits.at("Supertone/supertonic-3"), "abc123");
    // The catalogue files whose entry could not be used are named, with why.
    EXPECT_EQ(listing.unusable, (std::map<std::string, std::string>{
                                    {"models/supertonic/onnx/unicode_indexer.json", "an unusable git blob id"},
                                    {"models/supertonic/voice_styles/F1.json", "an unusable size, -1"}}));

    for (const std::string bad : {"{}", "[1, 2", "\"files\""}) {
        EXPECT_ANY_THROW(listing.addListingPage(ModelPublisher::catalogue()[1], "abc123", bad)) << bad;
    }

    // What is kept reads back as it was; a kept file naming an unsafe path does not read.
    listing.readAt = 1700000000;
    const auto kept = PublisherListing::decode(listing.encode());
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->items, listing.items);
    EXPECT_EQ(kept->files, listing.files);
    EXPECT_EQ(kept->commits, listing.commits);
    EXPECT_EQ(kept->readAt, listing.readAt);
    auto unsafe = listing.encode();
    unsafe.replace(unsafe.find("models/supertonic/onnx/tts.json"), 31, "../../outside/of/the/folder.json");
    EXPECT_EQ(PublisherListing::decode(unsafe), std::nullopt);
    EXPECT_EQ(PublisherListing::decode("not json"), std::nullopt);
}

TEST(PublisherCatalogueTests, AListingOfMoreCatalogueFilesThanAnyReleaseHasIsRefused) {
    // whisper.cpp's folder takes any "ggml-*.bin": a hostile listing could
    // name millions; the reading stops at the limit, and unusable entries
    // are bounded the same way.
    const auto& whisper = ModelPublisher::catalogue().back();
    std::string page = "[";
    for (std::size_t i = 0; i <= PublisherListing::maximumFiles; ++i) {
        if (i > 0) page += ",";
        page += R"({"type": "file", "oid": ")" + std::string(40, 'a') + R"(", "size": 1, "path": "ggml-)" +
                std::to_string(i) + R"(.bin"})";
    }
    page += "]";
    PublisherListing listing;
    EXPECT_THROW(listing.addListingPage(whisper, "abc123", page), DecodingError);
    EXPECT_EQ(listing.files.size(), PublisherListing::maximumFiles);

    std::string unusable = "[";
    for (std::size_t i = 0; i <= PublisherListing::maximumFiles + 5; ++i) {
        if (i > 0) unusable += ",";
        unusable += R"({"type": "file", "oid": "x", "size": -1, "path": "ggml-)" + std::to_string(i) + R"(.bin"})";
    }
    unusable += "]";
    PublisherListing other;
    other.addListingPage(whisper, "abc123", unusable);
    EXPECT_EQ(other.unusable.size(), PublisherListing::maximumFiles);
    EXPECT_TRUE(other.items.empty());
}

TEST(PublisherCatalogueTests, RevisionsAndLinksRead) {
    EXPECT_EQ(PublisherListing::decodeRevision(R"({"id": "a/b", "sha": "0123abcd"})"), "0123abcd");
    for (const std::string bad : {R"({"sha": "../../etc"})", R"({"sha": ""})", R"({"id": "a/b"})", R"([])",
                                  R"({"sha": "a/b"})"}) {
        EXPECT_ANY_THROW(PublisherListing::decodeRevision(bad)) << bad;
    }
    struct Case {
        std::string header;
        std::optional<std::string> next;
    };
    const std::vector<Case> cases = {
        {R"(<https://hub/api/t?cursor=2>; rel="next")", "https://hub/api/t?cursor=2"},
        {R"(<https://hub/p>; rel="prev", <https://hub/n>; rel="next")", "https://hub/n"},
        {R"(<https://hub/p>; rel="prev")", std::nullopt},
        {"", std::nullopt},
        {"<unterminated; rel=\"next\"", std::nullopt},
    };
    for (const auto& [header, next] : cases) EXPECT_EQ(PublisherListing::nextPageLink(header), next) << header;
}

TEST(HTTPRedirectRuleTests, RedirectsGoToHTTPSOrStayOnThisMachine) {
    struct Case {
        std::string first;
        std::string target;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://hub.example/f", "https://cdn.example/signed", true},
        {"http://127.0.0.1:8000/f", "https://cdn.example/signed", true},
        {"http://127.0.0.1:8000/f", "http://127.0.0.1:9000/blob", true},
        {"http://localhost:8000/f", "http://[::1]:9000/blob", true},
        {"http://127.0.0.1:8000/f", "http://cdn.example/blob", false},
        {"https://hub.example/f", "http://cdn.example/blob", false},
        {"https://hub.example/f", "http://127.0.0.1:9000/blob", false},
        {"https://hub.example/f", "ftp://cdn.example/blob", false},
        {"https://hub.example/f", "not an address", false},
    };
    for (const auto& [first, target, allowed] : cases) {
        EXPECT_EQ(HTTPRedirectRule::allows(first, target), allowed) << first << " -> " << target;
    }
    EXPECT_EQ(HTTPRedirectRule::resolve("http://127.0.0.1:1/a/b?x=1", "/blob/t"), "http://127.0.0.1:1/blob/t");
}

TEST(ModelSourceChoiceTests, ABaseAddressPutsTheModelHostInForceElseThePublishers) {
    using Kind = ModelSourceChoice::Kind;
    using Origin = ModelSourceChoice::Origin;
    const std::string test = "http://127.0.0.1:10001/";
    struct Case {
        std::map<std::string, std::string> environment;
        std::string setting;
        bool underTests;
        ModelSourceChoice expected;
        std::string summary;
    };
    const std::vector<Case> cases = {
        {{}, "", false, {Kind::publishers, Origin::publishers, "https://huggingface.co/"},
         "the models' publishers at huggingface.co"},
        {{{"VOXLET_MODELS_BASE_URL", ""}}, "", false, {Kind::publishers, Origin::publishers, "https://huggingface.co/"}, ""},
        {{}, "https://mirror.example/m/", false, {Kind::manifestHost, Origin::setting, "https://mirror.example/m/"},
         "the model host at https://mirror.example/m/ (the models base address setting)"},
        {{{"VOXLET_MODELS_BASE_URL", "http://127.0.0.1:9/"}}, "https://mirror.example/m/", false,
         {Kind::manifestHost, Origin::environment, "http://127.0.0.1:9/"},
         "the model host at http://127.0.0.1:9/ (VOXLET_MODELS_BASE_URL)"},
        {{{"VOXLET_PUBLISHERS_URL", "http://127.0.0.1:7"}}, "", false,
         {Kind::publishers, Origin::publishers, "http://127.0.0.1:7/"}, "the models' publishers at 127.0.0.1"},
        {{}, "", true, {Kind::manifestHost, Origin::testHost, test}, "the model host at " + test + " (the test host)"},
        {{{"USE_LOCAL_S3", "true"}}, "", false, {Kind::manifestHost, Origin::testHost, test}, ""},
        {{{"VOXLET_PUBLISHERS_URL", "http://127.0.0.1:7/"}}, "", true,
         {Kind::publishers, Origin::publishers, "http://127.0.0.1:7/"}, ""},
        {{{"VOXLET_PUBLISHERS_URL", "http://127.0.0.1:7/"}}, "http://127.0.0.1:8/", true,
         {Kind::manifestHost, Origin::setting, "http://127.0.0.1:8/"}, ""},
    };
    for (const auto& [environment, setting, underTests, expected, summary] : cases) {
        const auto chosen = ModelSourceChoice::choose(environment, setting, underTests, test);
        EXPECT_EQ(chosen, expected) << setting << " " << underTests << " " << chosen.address;
        if (!summary.empty()) EXPECT_EQ(chosen.summary(), summary);
    }
    // A mirror of the hub in the settings (a login start keeps it): the
    // variable still wins, and a base address still puts the model host first.
    const std::string mirror = "https://hub.mirror.example/";
    const std::vector<std::pair<Case, std::string>> mirrored = {
        {{{}, "", false, {Kind::publishers, Origin::publishers, mirror}, "the models' publishers at hub.mirror.example"},
         "https://hub.mirror.example"},
        {{{{"VOXLET_PUBLISHERS_URL", "http://127.0.0.1:7/"}}, "", false,
          {Kind::publishers, Origin::publishers, "http://127.0.0.1:7/"}, ""}, mirror},
        {{{}, "https://mirror.example/m/", false, {Kind::manifestHost, Origin::setting, "https://mirror.example/m/"}, ""},
         mirror},
        {{{}, "", true, {Kind::publishers, Origin::publishers, mirror}, ""}, mirror},
    };
    for (const auto& [c, hubSetting] : mirrored) {
        const auto chosen = ModelSourceChoice::choose(c.environment, c.setting, c.underTests, test, hubSetting);
        EXPECT_EQ(chosen, c.expected) << hubSetting << " " << c.underTests << " " << chosen.address;
        if (!c.summary.empty()) EXPECT_EQ(chosen.summary(), c.summary);
    }
}

} // namespace
} // namespace voxlet::test
