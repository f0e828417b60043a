#include "ComposableTestSupport.hpp"

#include "Voxlet/Logic/Composable/ClientOperations.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// In the program's namespace, as the program's clients are: the reports name
// the client by its type.
namespace voxlet::app {
namespace {

struct InventoryClient {
    std::function<int()> count;
    std::function<concurrency::Task<std::string>()> label;
    std::function<concurrency::Task<bool>(std::string item)> reserve;
    std::function<void(std::string item)> deleteItem;
    std::function<concurrency::AsyncStream<int>()> changes;
    std::function<concurrency::Task<std::vector<int>>()> restock;
    bool isConnected = true;

    static auto operations() {
        return std::make_tuple(operation<&InventoryClient::count>("count").answering(3).testAnswer(12),
                               operation<&InventoryClient::label>("label").answering("Default"),
                               operation<&InventoryClient::reserve>("reserve").testAnswer(true),
                               operation<&InventoryClient::deleteItem>("delete"),
                               operation<&InventoryClient::changes>("changes"),
                               operation<&InventoryClient::restock>("restock").throwing(),
                               operation<&InventoryClient::isConnected>("isConnected"));
    }
};

// The same shape, but a test that reaches it must say what it answers.
struct StrictClient {
    std::function<int()> count;
    static constexpr TestDefault testDefault = TestDefault::unimplemented;
    static auto operations() { return std::make_tuple(operation<&StrictClient::count>("count").answering(5)); }
};

// A member left out of the list, and one listed twice.
struct MissingOne {
    std::function<int()> first;
    std::function<int()> second;
    static auto operations() { return std::make_tuple(operation<&MissingOne::first>("first")); }
};
struct ListedTwice {
    std::function<int()> first;
    std::function<int()> second;
    static auto operations() {
        return std::make_tuple(operation<&ListedTwice::first>("first"), operation<&ListedTwice::first>("again"));
    }
};

// A member whose own default comes from the list, for clients built by hand.
struct PartlyBuilt {
    std::function<void()> shown;
    std::function<void(double)> speed = unsetOperation<&PartlyBuilt::speed>();
    static auto operations() {
        return std::make_tuple(operation<&PartlyBuilt::shown>("shown"), operation<&PartlyBuilt::speed>("speed"));
    }
};

} // namespace
} // namespace voxlet::app

namespace voxlet::app::test {
namespace {

class ClientOperationsTest : public ComposableTest {
protected:
    template <class T>
    T await(concurrency::Task<T> task) {
        auto handle = concurrency::spawn(*main_, std::move(task));
        main_->runUntilIdle();
        return handle.get();
    }

    bool endsAtOnce(concurrency::AsyncStream<int> stream) {
        auto drained = concurrency::spawn(*main_, [&]() -> concurrency::Task<bool> {
            co_return !(co_await stream.next()).has_value();
        });
        main_->runUntilIdle();
        return drained.get();
    }
};

TEST_F(ClientOperationsTest, TheUnsetValueReportsEachOperationByItsListedNameAndAnswersItsFallback) {
    const auto client = unimplementedValue<InventoryClient>();
    EXPECT_EQ(client.count(), 3);
    EXPECT_EQ(await(client.label()), "Default");
    EXPECT_FALSE(await(client.reserve("pen")));
    client.deleteItem("pen");
    EXPECT_TRUE(endsAtOnce(client.changes()));
    EXPECT_THROW(await(client.restock()), UnimplementedError);
    // A plain member has no report: it is what the list gives it.
    EXPECT_FALSE(client.isConnected);

    EXPECT_EQ(takeFaults(), (std::vector<std::string>{
                                "Unimplemented: 'InventoryClient.count'",
                                "Unimplemented: 'InventoryClient.label'",
                                "Unimplemented: 'InventoryClient.reserve'",
                                "Unimplemented: 'InventoryClient.delete'",
                                "Unimplemented: 'InventoryClient.changes'",
                                "Unimplemented: 'InventoryClient.restock'",
                            }));
}

TEST_F(ClientOperationsTest, TheTestValueIsQuietAndAnswersTheTestAnswerElseTheFallback) {
    const auto client = testValue<InventoryClient>();
    EXPECT_EQ(client.count(), 12);
    EXPECT_EQ(await(client.label()), "Default");
    EXPECT_TRUE(await(client.reserve("pen")));
    client.deleteItem("pen");
    EXPECT_TRUE(endsAtOnce(client.changes()));
    // What throws unset succeeds quietly under tests.
    EXPECT_EQ(await(client.restock()), std::vector<int>{});
    EXPECT_TRUE(takeFaults().empty());
}

TEST_F(ClientOperationsTest, AClientMayKeepItsUnsetValueUnderTests) {
    EXPECT_EQ(testValue<StrictClient>().count(), 5);
    EXPECT_EQ(takeFaults(), std::vector<std::string>{"Unimplemented: 'StrictClient.count'"});
}

TEST_F(ClientOperationsTest, EachContextResolvesTheValueTheListMakes) {
    EXPECT_EQ(DependencyValues(DependencyContext::test).get<InventoryClient>().count(), 12);
    EXPECT_TRUE(takeFaults().empty());
    // Nothing bound it: the live context answers unset, reporting.
    EXPECT_EQ(DependencyValues(DependencyContext::live).get<InventoryClient>().count(), 3);
    EXPECT_EQ(takeFaults(), std::vector<std::string>{"Unimplemented: 'InventoryClient.count'"});
}

TEST_F(ClientOperationsTest, AListMustNameEveryMemberOnce) {
    static_assert(detail::operationsCoverMembers<InventoryClient>());
    static_assert(!detail::operationsCoverMembers<MissingOne>());
    static_assert(!detail::operationsCoverMembers<ListedTwice>());
    SUCCEED();
}

TEST_F(ClientOperationsTest, AMemberDefaultTakenFromTheListReportsWhenAClientIsBuiltWithoutIt) {
    PartlyBuilt client;
    client.shown = [] {};
    client.shown();
    client.speed(1.5);
    EXPECT_EQ(takeFaults(), std::vector<std::string>{"Unimplemented: 'PartlyBuilt.speed'"});
}

} // namespace
} // namespace voxlet::app::test
