#include "ComposableTestSupport.hpp"

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Voxlet/Logic/Composable/ClientOperations.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/Composable/Unimplemented.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace voxlet::app::test {
namespace {

// A client as features define them: a struct of std::function members, the
// list of its operations, and a live factory over a service.
struct PasteboardClient {
    std::function<int()> changeCount;
    std::function<void(std::string)> write;
    std::function<concurrency::Task<bool>()> paste;
    std::function<concurrency::Task<void>()> clear;
    std::function<std::optional<std::string>()> read;
    std::function<concurrency::AsyncStream<int>()> changes;
    std::function<concurrency::Task<std::string>()> snapshot;

    // Outside the program's namespace the type's name would carry this one's.
    static constexpr std::string_view name = "PasteboardClient";
    static constexpr TestDefault testDefault = TestDefault::unimplemented;
    static auto operations() {
        return std::make_tuple(operation<&PasteboardClient::changeCount>("changeCount").answering(7),
                               operation<&PasteboardClient::write>("write"),
                               operation<&PasteboardClient::paste>("paste").answering(false),
                               operation<&PasteboardClient::clear>("clear"),
                               operation<&PasteboardClient::read>("read"),
                               operation<&PasteboardClient::changes>("changes"),
                               operation<&PasteboardClient::snapshot>("snapshot").throwing());
    }

    static PasteboardClient live(int& counter) {
        PasteboardClient client = unimplementedValue<PasteboardClient>();
        client.changeCount = [&counter] { return ++counter; };
        return client;
    }
};

template <class T>
T await(concurrency::ManualExecutor& main, concurrency::Task<T> task) {
    auto handle = concurrency::spawn(main, std::move(task));
    main.runUntilIdle();
    return handle.get();
}

class DependencyTest : public ComposableTest {};

TEST_F(DependencyTest, EveryUnsetOperationReportsItsNameAndAnswersItsFallback) {
    const auto client = unimplementedValue<PasteboardClient>();
    EXPECT_EQ(client.changeCount(), 7);
    client.write("x");
    EXPECT_FALSE(await(*main_, client.paste()));
    await(*main_, client.clear());
    EXPECT_EQ(client.read(), std::nullopt);
    auto stream = client.changes();
    auto drained = concurrency::spawn(*main_, [&]() -> concurrency::Task<bool> {
        co_return !(co_await stream.next()).has_value();
    });
    main_->runUntilIdle();
    EXPECT_TRUE(drained.get());
    EXPECT_THROW(await(*main_, client.snapshot()), UnimplementedError);

    EXPECT_EQ(takeFaults(), (std::vector<std::string>{
                                "Unimplemented: 'PasteboardClient.changeCount'",
                                "Unimplemented: 'PasteboardClient.write'",
                                "Unimplemented: 'PasteboardClient.paste'",
                                "Unimplemented: 'PasteboardClient.clear'",
                                "Unimplemented: 'PasteboardClient.read'",
                                "Unimplemented: 'PasteboardClient.changes'",
                                "Unimplemented: 'PasteboardClient.snapshot'",
                            }));
    try {
        await(*main_, client.snapshot());
    } catch (const UnimplementedError& error) {
        EXPECT_STREQ(error.what(), "Unimplemented: 'PasteboardClient.snapshot'");
    }
    takeFaults();
}

// Keys with every combination of values, each value telling which it is.
struct AllValues {
    using Value = std::string;
    static Value liveValue() { return "live"; }
    static Value testValue() { return "test"; }
    static Value previewValue() { return "preview"; }
};
struct LiveOnly {
    using Value = std::string;
    static Value liveValue() { return "live"; }
};
int madeCount = 0;
// A canned double and no live value (bound later by the composition root).
struct TestOnly {
    using Value = std::string;
    static Value testValue() { return "test"; }
};
struct Counted {
    using Value = int;
    static Value liveValue() { return ++madeCount; }
};

TEST_F(DependencyTest, EachContextResolvesItsOwnValueOfAKey) {
    struct Row {
        DependencyContext context;
        std::string all;
        std::string liveOnly;
        std::string testOnly;
        int changeCount; // of the client (unset in every context but one bound live)
    };
    const Row rows[] = {
        {DependencyContext::live, "live", "live", "test", 7},
        {DependencyContext::test, "test", "live", "test", 7},
        {DependencyContext::preview, "preview", "live", "test", 7},
    };
    for (const auto& row : rows) {
        DependencyValues values(row.context);
        EXPECT_EQ(values.get<AllValues>(), row.all);
        EXPECT_EQ(values.get<LiveOnly>(), row.liveOnly);
        EXPECT_EQ(values.get<TestOnly>(), row.testOnly);
        EXPECT_EQ(values.get<PasteboardClient>().changeCount(), row.changeCount);
    }
    takeFaults();
}

TEST_F(DependencyTest, AValueIsMadeOnceAndASetValueWins) {
    madeCount = 0;
    DependencyValues values;
    EXPECT_EQ(values.get<Counted>(), 1);
    EXPECT_EQ(values.get<Counted>(), 1);
    DependencyValues copy = values;
    copy.set<Counted>(42);
    EXPECT_EQ(copy.get<Counted>(), 42);
    EXPECT_EQ(values.get<Counted>(), 1);
    EXPECT_EQ(madeCount, 1);

    int counter = 0;
    values.set<PasteboardClient>(PasteboardClient::live(counter));
    EXPECT_EQ(values.get<PasteboardClient>().changeCount(), 1);
    EXPECT_EQ(values.get<PasteboardClient>().changeCount(), 2);
}

// A feature that reads a dependency while reducing.
struct Reader {
    struct State {
        std::string seen;
        bool operator==(const State&) const = default;
    };
    struct Read {
        bool operator==(const Read&) const = default;
    };
    using Action = std::variant<Read>;
    Effect<Action> reduce(State& state, const Action&) const {
        state.seen = dependency<AllValues>();
        return Effect<Action>::none();
    }
};
inline void describeFields(FieldWriter& out, const Reader::State& state) {
    out.field("seen", state.seen);
}

TEST_F(DependencyTest, AReducerSeesItsStoresValues) {
    EXPECT_EQ(dependency<AllValues>(), "live");

    TestStore<Reader::State, Reader::Action> tested({}, reducer(Reader{}));
    tested.send(Reader::Read{}, [](Reader::State& s) { s.seen = "test"; });

    Store<Reader::State, Reader::Action> overridden({}, reducer(Reader{}),
                                                    [](DependencyValues& v) { v.set<AllValues>("override"); });
    overridden.send(Reader::Read{});
    EXPECT_EQ(overridden.state().seen, "override");
    // Outside any reduction, the process-wide values again.
    EXPECT_EQ(dependency<AllValues>(), "live");
}

} // namespace
} // namespace voxlet::app::test
