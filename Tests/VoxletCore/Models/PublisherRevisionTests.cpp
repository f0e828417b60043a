// The publishers' source where real hosts differ from the happy path: a
// branch that moves past the release the program reads, content hosts whose
// entity tags are not the digest (or that give none), folder links in the
// models folder, listings that cannot be read to their end, a kept listing
// of another hub, and a listing of a model the setup does not need.

#include "PublisherSourceFixture.hpp"

#include <fstream>

namespace voxlet::test {
namespace {

// Differs from the tts.json that publishStack puts at c0ffee01, so comparing the installed text
// tells which release was fetched.
const std::string newerRelease = R"({"tts_version": "v1.8.0", "split": "opensource-multilingual"})";
const std::string tts = "models/supertonic/onnx/tts.json";

// A missing file and an empty one both read as an empty string, which is what the case without
// entity tags compares against.
std::string readValidatorBeside(const std::filesystem::path& destination) {
    std::ifstream file(destination.string() + ".tmp.validator", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Brings the store to ready at c0ffee01, moves the branch to beef0002 and syncs again. The
// download count, the installed file and the request log must then all show that the repository
// was left alone, both for the stock catalogue and for an explicitly pinned commit.
TEST_F(PublisherSourceTest, AMovedMainNeitherDeletesNorFetchesThePinnedRelease) {
    struct Case {
        const char* name;
        std::vector<ModelPublisher> catalogue;
    };
    const Case cases[] = {
        {"the catalogue's hold of the commit first read", ModelPublisher::catalogue()},
        {"a pinned commit", catalogueWith(supertonic, "c0ffee01", /*pinned=*/true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own host and an empty models folder, so files installed by the first
        // cannot make the second ready. The downloader has to be rebuilt after the host because
        // the hub URL contains the new port.
        publishers = std::make_unique<PublisherHost>();
        std::filesystem::remove_all(modelsDir);
        std::filesystem::create_directories(modelsDir);
        downloader = std::make_shared<CountingDownloader>(source(publishers->hubURL(), c.catalogue));
        publishStack();
        start();
        syncAdvancing();
        ASSERT_TRUE(manager->state().isReady()) << errorText();
        const int downloads = downloader->downloads.load();
        // The log still holds the requests of the first sync; their count marks where the check
        // below begins.
        const auto requestsBefore = publishers->requests().size();

        // The publisher's branch moves on to a release the program does not read.
        publishers->moveRevision(supertonic, "beef0002");
        publishers->addFile(supertonic, "onnx/tts.json", newerRelease, "beef0002");
        // The second round starts from whatever the first one left behind, so a change that only
        // shows a sync later is caught too.
        for (int sync = 0; sync < 2; ++sync) {
            syncAdvancing();
            EXPECT_TRUE(manager->state().isReady()) << errorText();
        }
        EXPECT_EQ(downloader->downloads.load(), downloads) << "nothing fetched again";
        EXPECT_EQ(readText(modelsDir / tts), published(tts));
        const auto requests = publishers->requests();
        for (auto request = requests.begin() + static_cast<std::ptrdiff_t>(requestsBefore); request != requests.end();
             ++request) {
            const auto target = request->value("target", "");
            // This check covers any kind of request that names the repository, listings included,
            // while the one on /resolve/ covers file fetches from all repositories.
            EXPECT_EQ(target.find(supertonic), std::string::npos) << "the pinned publisher was asked: " << target;
            EXPECT_EQ(target.find("/resolve/"), std::string::npos) << target;
        }
        // The source made here shares only the hub, the models folder and the catalogue with the
        // one the store used, so the commit it reports must have been kept outside that object.
        EXPECT_EQ(source(publishers->hubURL(), c.catalogue)->keptListing()->commits.at(supertonic), "c0ffee01");
        stopStore();
    }
}

// The branch has already moved before the first sync, so there is no earlier listing to lean on:
// the commit must be asked for by its id, exactly once, and nothing may be resolved at beef0002.
TEST_F(PublisherSourceTest, APinnedCommitIsFetchedWhileMainIsElsewhere) {
    downloader = std::make_shared<CountingDownloader>(
        source(publishers->hubURL(), catalogueWith(supertonic, "c0ffee01", /*pinned=*/true)));
    publishStack();
    publishers->moveRevision(supertonic, "beef0002");
    // Overwrites tts.json in the beef0002 copy only; the one at c0ffee01 keeps its bytes and is
    // what the installed file is compared with.
    publishers->addFile(supertonic, "onnx/tts.json", newerRelease, "beef0002");
    start();
    syncAdvancing();

    EXPECT_TRUE(manager->state().isReady()) << errorText();
    EXPECT_EQ(readText(modelsDir / tts), published(tts, "c0ffee01"));
    EXPECT_EQ(requestsTo("api", "/api/models/" + supertonic + "/revision/c0ffee01").size(), 1u);
    EXPECT_TRUE(requestsTo("api", "/resolve/beef0002/").empty());
}

// Cuts a 6 MiB encoder after 3 MiB, checks what is left on disk, then syncs again and checks that
// the transfer was continued. The three kinds of entity tag differ in what is stored beside the
// part and in whether the resumed request can carry an If-Range header.
TEST_F(PublisherSourceTest, ACutTransferResumesWithWhatEachContentHostGave) {
    for (const std::string tags : {"sha256", "opaque", "none"}) {
        SCOPED_TRACE(tags);
        publishers = std::make_unique<PublisherHost>(tags);
        std::filesystem::remove_all(modelsDir);
        std::filesystem::create_directories(modelsDir);
        downloader = std::make_shared<CountingDownloader>(source(publishers->hubURL()));
        publishStack(6 * 1024 * 1024);
        // The rule is limited to one cut, so the second sync below can receive the rest of the
        // file without the faults being reset.
        publishers->setFaults({{{"path", "content/" + parakeet + "/encoder-model.int8.onnx"},
                                {"cutAfter", 3 * 1024 * 1024},
                                {"times", 1}}});
        start();
        syncAdvancing();
        ASSERT_FALSE(manager->state().isReady());
        EXPECT_NE(errorText().find("Couldn't download " + encoder + " from " + parakeet), std::string::npos)
            << errorText();
        EXPECT_FALSE(std::filesystem::exists(modelsDir / encoder));
        ASSERT_TRUE(std::filesystem::exists(modelsDir / (encoder + ".tmp")));
        // Beside the part on disk: the content host's own validator of it.
        const auto served = publishers->root() / parakeet / "c0ffee01" / "encoder-model.int8.onnx";
        // Read before the second sync, because the validator file is gone once the download is
        // complete.
        const std::string validator = readValidatorBeside(modelsDir / encoder);
        // An entity tag includes its double quotes, so the digest is compared with them around it.
        if (tags == "sha256") EXPECT_EQ(validator, "\"" + sha256sum(served) + "\"");
        if (tags == "opaque") EXPECT_TRUE(validator.ends_with("-1\"")) << validator;
        if (tags == "none") EXPECT_EQ(validator, "");

        syncAdvancing();
        EXPECT_TRUE(manager->state().isReady()) << errorText();
        EXPECT_EQ(sha256sum(modelsDir / encoder), sha256sum(served));
        EXPECT_FALSE(std::filesystem::exists(modelsDir / (encoder + ".tmp.validator")));
        // The resumed request went to the publisher again (its first content
        // address had expired) and asked for the missing bytes only.
        const auto resolves = requestsTo("api", "/resolve/c0ffee01/encoder-model.int8.onnx");
        // One resolve belongs to the cut attempt and at least one more to the resumption, which is
        // the last in the log.
        ASSERT_GE(resolves.size(), 2u);
        const auto& resumed = resolves.back()["headers"];
        // 3 MiB is 3145728 bytes, so a part of that size gives "bytes=3145728-". Comparing only
        // the first digit leaves room for a part that is slightly shorter.
        EXPECT_TRUE(resumed.value("range", "").starts_with("bytes=3")) << resumed.dump();
        if (tags == "none") {
            // If-Range makes a server send the range only if the file still has the given tag, and
            // the whole file otherwise. Without a tag there is nothing to put in it, so the range
            // is asked for alone.
            EXPECT_FALSE(resumed.contains("if-range")) << resumed.dump();
        } else {
            EXPECT_EQ(resumed.value("if-range", ""), validator);
        }
        // The content host sent only the missing bytes.
        const auto contents = requestsTo("content", "/blob/");
        // Searched from the end, since the cut transfer of the same file is in the log as well.
        const auto last = std::find_if(contents.rbegin(), contents.rend(), [](const nlohmann::json& request) {
            return request["path"] == "encoder-model.int8.onnx";
        });
        ASSERT_NE(last, contents.rend());
        // 206 is the status of a partial answer; a 200 would mean the whole file was sent again.
        EXPECT_EQ((*last)["status"], 206);
        EXPECT_EQ((*last)["headers"].value("range", ""), resumed.value("range", ""));
        stopStore();
    }
}

// Runs four combinations: each download route with the link at the models folder itself and one
// level further down. The outside folder is shared by all of them and has to stay empty
// throughout.
TEST_F(PublisherSourceTest, NothingIsWrittenThroughAFolderLinkOnEitherRoute) {
    const auto outside = freshFolder("outside");
    const auto tiny = *WhisperModel::model("tiny");
    for (const bool publisherRoute : {true, false}) {
        for (const std::string linked : {"models", "models/whisper"}) {
            SCOPED_TRACE((publisherRoute ? "publishers, " : "model host, ") + linked);
            // remove_all deletes a symbolic link itself and does not follow it, so the link of the
            // previous round goes while the outside folder stays.
            std::filesystem::remove_all(modelsDir);
            // Only the parent is created, because the link must take the place of the last folder:
            // for "models/whisper" a real "models" folder is made and "whisper" becomes the link.
            std::filesystem::create_directories((modelsDir / linked).parent_path());
            std::filesystem::create_directory_symlink(outside, modelsDir / linked);
            if (publisherRoute) {
                publishStack();
                downloader = std::make_shared<CountingDownloader>(source(publishers->hubURL()));
            } else {
                host->addFile(tiny.filename, 4000, 77);
                downloader = std::make_shared<CountingDownloader>(std::make_shared<HTTPModelDownloader>(
                    ModelDownloaderConfiguration::live({{"LOCAL_S3_PORT", std::to_string(host->port())}}, true,
                                                       std::nullopt, "session-under-test")));
            }
            start();
            run([m = manager, tiny]() -> Task<void> { co_await m->ensureWhisperModel(tiny, nullptr, 0); });

            const auto error = manager->lastError().value_or("(no error)");
            EXPECT_NE(error.find("\"" + (modelsDir / linked).string() + "\" is a symbolic link; nothing is written "
                                 "through it"),
                      std::string::npos)
                << error;
            // The message is evaluated only when the check fails, so the iterator is dereferenced
            // only if the folder has an entry.
            EXPECT_TRUE(std::filesystem::is_empty(outside)) << "written outside the models folder: "
                                                            << std::filesystem::directory_iterator(outside)->path();
            EXPECT_TRUE(std::filesystem::is_symlink(modelsDir / linked)) << "the link is left alone";
            stopStore();
        }
    }
}

TEST_F(PublisherSourceTest, AListingCutShortFailsNamingItsPageAndIsReadAgainOnceMended) {
    struct Case {
        const char* name;
        nlohmann::json rule;
        std::string expected;
    };
    // Has no leading slash because hubURL() already ends in one.
    const std::string tree = "api/models/" + supertonic + "/tree/c0ffee01?recursive=true";
    // The host is started with a page size of 3, so a longer listing continues on a second page at
    // cursor=3. Both rules spoil that step after a good first page, once by the address given for
    // the next page and once by its status.
    const Case cases[] = {
        {"a next page named where it is not followed",
         {{"path", "listing/" + supertonic}, {"nextPageBase", "http://listings.example.invalid"}},
         "The file listing of " + supertonic + " at c0ffee01 was cut short: its page 2 is named at "
         "http://listings.example.invalid, which is not followed (only HTTPS addresses are)"},
        {"a next page that fails",
         {{"path", "listing/" + supertonic}, {"pageStatus", 500}},
         "Couldn't read " + supertonic + "'s file listing (page 2) at " + publishers->hubURL() + tree +
             "&cursor=3: HTTP 500"},
    };
    publishStack();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(modelsDir);
        std::filesystem::create_directories(modelsDir);
        publishers->setFaults({c.rule});
        start();
        syncAdvancing();
        EXPECT_NE(errorText().find(c.expected), std::string::npos) << errorText();
        // Nothing of the short listing is kept or used.
        const auto kept = source(publishers->hubURL())->keptListing();
        ASSERT_TRUE(kept.has_value()) << "the publishers that were read are kept";
        EXPECT_EQ(kept->commits.count(supertonic), 0u);
        EXPECT_FALSE(std::filesystem::exists(modelsDir / tts));

        // The host is mended: the next sync (a Retry) reads the listing again.
        publishers->setFaults({});
        // The store is not restarted in between, so this also shows that the failure is not held
        // on to in memory.
        syncAdvancing();
        EXPECT_TRUE(manager->state().isReady()) << errorText();
        EXPECT_EQ(source(publishers->hubURL())->keptListing()->commits.at(supertonic), "c0ffee01");
        // Stopped before the next round deletes the models folder the store works in.
        stopStore();
    }
}

// Both hubs use the commit id c0ffee01 but serve different vocabularies, so the commit alone
// cannot tell their listings apart. The models folder is kept between the two runs and still holds
// the first hub's files when the mirror takes over.
TEST_F(PublisherSourceTest, AKeptListingOfAnotherHubIsNotUsed) {
    publishStack();
    start();
    syncAdvancing();
    ASSERT_TRUE(manager->state().isReady()) << errorText();
    stopStore();
    // Establishes that a listing was kept at all; otherwise its absence for the mirror further
    // down would prove nothing.
    ASSERT_EQ(source(publishers->hubURL())->keptListing()->hub, publishers->hubURL());

    // Another hub (a mirror) whose vocabulary differs at the same commit id.
    PublisherHost mirror;
    mirror.publishCatalogue(host->root(), stackPaths());
    const std::string vocab = "models/parakeet/vocab.txt";
    // Must follow publishCatalogue, which writes the model host's vocab.txt to the same path and
    // commit.
    mirror.addFile(parakeet, "vocab.txt", "the mirror's vocabulary\n");
    EXPECT_FALSE(source(mirror.hubURL())->keptListing().has_value());

    downloader = std::make_shared<CountingDownloader>(source(mirror.hubURL()));
    start();
    syncAdvancing();
    EXPECT_TRUE(manager->state().isReady()) << errorText();
    EXPECT_EQ(readText(modelsDir / vocab), "the mirror's vocabulary\n");
    EXPECT_FALSE(mirror.requests().empty());
    EXPECT_EQ(source(mirror.hubURL())->keptListing()->hub, mirror.hubURL());
}

TEST_F(PublisherSourceTest, AMirrorOfTheHubInTheSettingsIsInForceAtTheNextStart) {
    publishStack();
    config->publishersURL = publishers->hubURL();
    // The settings have to be in the file before the new Config below opens it.
    config->defaults().synchronize();
    // The next start (a login item's: nothing in its environment) reads the
    // settings file afresh.
    config = Config::make(SettingsStore::open(config->defaults().file()), std::nullopt, false,
                          /*isRunningTests=*/true);
    auto o = options();
    // No downloader is handed in, so the source in force has to come from the new config.
    o.downloader = nullptr;
    start(o);
    EXPECT_EQ(manager->sourceInForce(), "the models' publishers at 127.0.0.1");
    syncAdvancing();
    EXPECT_TRUE(manager->state().isReady()) << errorText();
    EXPECT_FALSE(publishers->requests().empty());
    // The model host received no manifest request, so the store did not go to the other route as
    // well.
    EXPECT_TRUE(host->requests("manifest.json").empty());
}

// The failed Whisper listing must leave the required models unaffected, yet be reported word for
// word once a Whisper model is asked for.
TEST_F(PublisherSourceTest, AnUnreadableListingOfAModelNotNeededIsNoSetupFailure) {
    publishStack();
    publishers->setFaults({{{"path", "listing/" + whisper}, {"status", 500}}});
    // Held in a variable because failures() is asked of this very object after the sync.
    const auto publisherSource = source(publishers->hubURL());
    downloader = std::make_shared<CountingDownloader>(publisherSource);
    start();
    syncAdvancing();

    EXPECT_TRUE(manager->state().isReady()) << errorText();
    const std::string whisperFault = "Couldn't read " + whisper + "'s file listing at " + publishers->hubURL() +
                                     "api/models/" + whisper + "/tree/c0ffee01?recursive=true: HTTP 500";
    ASSERT_EQ(publisherSource->failures().count(whisper), 1u);
    EXPECT_EQ(publisherSource->failures().at(whisper).text(), whisperFault);
    EXPECT_EQ(source(publishers->hubURL())->keptListing()->commits.count(whisper), 0u) << "a fault is not kept";

    // The model that needs it says why it cannot be had.
    const auto tiny = *WhisperModel::model("tiny");
    // The fault rule is still in place here, so the listing has not become readable in the
    // meantime.
    run([m = manager, tiny]() -> Task<void> { co_await m->ensureWhisperModel(tiny, nullptr, 0); });
    EXPECT_NE(manager->lastError().value_or("").find(whisperFault), std::string::npos)
        << manager->lastError().value_or("(no error)");
}

} // namespace
} // namespace voxlet::test
