#pragma once

#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/FinishedStream.hpp"
#include "Voxlet/Logic/Composable/Unimplemented.hpp"
#include "Voxlet/Logic/Composable/detail/MemberList.hpp"

#include "Concurrency/AsyncStream.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace voxlet::app {

// A client is a struct of std::function members that lists its operations
// once; the unset value, the test value and their texts come from the list:
//
//     struct DatabaseClient {
//         std::function<Task<std::vector<Record>>()> fetchAll;
//         std::function<Task<void>(UUID)> deleteRecord;
//         std::function<Task<void>(Record)> save;
//         std::function<AsyncStream<Update>()> historyUpdates;
//
//         static auto operations() {
//             return std::make_tuple(operation<&DatabaseClient::fetchAll>("fetchAll"),
//                                    operation<&DatabaseClient::deleteRecord>("delete"),
//                                    operation<&DatabaseClient::save>("save").throwing(),
//                                    operation<&DatabaseClient::historyUpdates>("historyUpdates"));
//         }
//     };
//
// Unset, each operation reports "Unimplemented: 'DatabaseClient.delete'"
// (the client's type name, or its `static constexpr std::string_view name`,
// then the operation's) and answers its fallback: `.answering(x)` (a value
// or a function that makes one), else the result's default; a stream is
// already finished, a Task is ready at once; `.throwing()` throws
// UnimplementedError instead. Under tests the client is quiet: no report,
// and each operation answers `.testAnswer(y)`, else its fallback, else the
// default. A client whose test value must report, so that a test that
// reaches it says what it answers, declares
// `static constexpr TestDefault testDefault = TestDefault::unimplemented;`.
// The list must name every member once; this is checked wherever the client
// is set or resolved and where its values are made. A plain member that is no function (a flag) is listed the same
// way and takes its fallback as its value.

enum class TestDefault {
    quiet,         // answers its test answers and reports nothing
    unimplemented, // the unset value
};

namespace detail {

struct NoAnswer {};

// What a listed member is: an operation (a std::function) and the value it
// answers (T of a Task<T>, else what it returns), or a plain value.
template <class M>
struct MemberKind {
    static constexpr bool isFunction = false;
    using Result = M;
};
template <class R, class... Args>
struct MemberKind<std::function<R(Args...)>> {
    static constexpr bool isFunction = true;
    using Result = typename Unimplemented<R(Args...)>::Result;
};

// The element type of a stream; void for any other result.
template <class T>
struct StreamElement {
    using type = void;
};
template <class T>
struct StreamElement<concurrency::AsyncStream<T>> {
    using type = T;
};

} // namespace detail

// One entry of a client's operation list.
template <auto Member, class Fallback = detail::NoAnswer, class TestAnswer = detail::NoAnswer, bool Throws = false>
struct Operation {
    static constexpr auto member = Member;
    using Client = typename detail::MemberPointer<decltype(Member)>::Struct;
    using Function = typename detail::MemberPointer<decltype(Member)>::Type;
    using Result = typename detail::MemberKind<Function>::Result;
    static constexpr bool throws = Throws;

    std::string_view name;
    Fallback fallback{};
    TestAnswer test{};

    // What the unset operation answers after its report.
    template <class V>
    Operation<Member, V, TestAnswer, Throws> answering(V value) const {
        static_assert(!Throws, "a throwing operation answers nothing");
        return {name, std::move(value), test};
    }
    // The unset operation throws UnimplementedError after its report.
    Operation<Member, Fallback, TestAnswer, true> throwing() const {
        static_assert(std::is_same_v<Fallback, detail::NoAnswer>, "a throwing operation answers nothing");
        return {name, fallback, test};
    }
    // What the quiet test value answers.
    template <class V>
    Operation<Member, Fallback, V, Throws> testAnswer(V value) const {
        return {name, fallback, std::move(value)};
    }
};

template <auto Member>
Operation<Member> operation(std::string_view name) {
    return Operation<Member>{name};
}

namespace detail {

template <class C>
std::string clientName() {
    if constexpr (requires { C::name; }) {
        return std::string(C::name);
    } else {
        return typeName<C>();
    }
}

template <class C>
using OperationList = decltype(C::operations());

template <class C>
constexpr bool operationsCoverMembers() {
    return listCoversMembers<C, OperationList<C>>();
}

// The answer the entry gives when nothing else is said: a stream that has
// already ended, for a stream; else the result's default.
template <class Op, class Answer>
auto answerOrDefault(const Answer& answer) {
    using Result = typename Op::Result;
    if constexpr (!std::is_same_v<Answer, NoAnswer>) {
        return answer;
    } else if constexpr (!std::is_void_v<typename StreamElement<Result>::type>) {
        return &finishedStream<typename StreamElement<Result>::type>;
    } else {
        return NoAnswer{};
    }
}

// The function (or the plain value) an entry gives: reporting `report`
// first when one is given.
template <class Op, class Answer>
typename Op::Function respond(std::optional<std::string> report, const Answer& given) {
    using Function = typename Op::Function;
    const auto answer = answerOrDefault<Op>(given);
    if constexpr (!MemberKind<Function>::isFunction) {
        if constexpr (std::is_same_v<std::decay_t<decltype(answer)>, NoAnswer>) {
            return Function{};
        } else {
            return makeFallback<Function>(answer);
        }
    } else {
        using Maker = Unimplemented<Function>;
        if constexpr (std::is_same_v<std::decay_t<decltype(answer)>, NoAnswer>) {
            return Maker::answering(std::move(report));
        } else {
            return Maker::answering(std::move(report), answer);
        }
    }
}

template <class Op>
typename Op::Function unsetOperation(const Op& op, const std::string& client) {
    std::string qualified = client + "." + std::string(op.name);
    if constexpr (Op::throws) {
        return Unimplemented<typename Op::Function>::makeThrowing(std::move(qualified));
    } else {
        return respond<Op>(std::move(qualified), op.fallback);
    }
}

template <class Op>
typename Op::Function quietOperation(const Op& op) {
    if constexpr (!std::is_same_v<std::decay_t<decltype(op.test)>, NoAnswer>) {
        return respond<Op>(std::nullopt, op.test);
    } else {
        return respond<Op>(std::nullopt, op.fallback);
    }
}

template <class C, class Make>
C clientFrom(Make make) {
    static_assert(operationsCoverMembers<C>(),
                  "the client's operations() and its members disagree: list every member once");
    C client{};
    std::apply([&](const auto&... ops) { ((client.*(ops.member) = make(ops)), ...); }, C::operations());
    return client;
}

template <class C>
concept HasOperations = requires { C::operations(); };

} // namespace detail

// Every operation of C unset: each reports itself and answers its fallback.
template <class C>
C unimplementedValue() {
    const std::string client = detail::clientName<C>();
    return detail::clientFrom<C>([&](const auto& op) { return detail::unsetOperation(op, client); });
}

// C under tests: quiet, or its unset value when it says so.
template <class C>
C testValue() {
    if constexpr (requires { C::testDefault; }) {
        if constexpr (C::testDefault == TestDefault::unimplemented) return unimplementedValue<C>();
    }
    return detail::clientFrom<C>([](const auto& op) { return detail::quietOperation(op); });
}

// The unset value of the one operation `Member`, for a member's default
// initialiser: a client built without it still reports the call.
template <auto Member>
typename detail::MemberPointer<decltype(Member)>::Type unsetOperation() {
    using Client = typename detail::MemberPointer<decltype(Member)>::Struct;
    typename detail::MemberPointer<decltype(Member)>::Type made;
    std::apply(
        [&](const auto&... ops) {
            const auto pick = [&](const auto& op) {
                if constexpr (detail::sameMember<std::decay_t<decltype(op)>, Operation<Member>>()) {
                    made = detail::unsetOperation(op, detail::clientName<Client>());
                }
            };
            (pick(ops), ...);
        },
        Client::operations());
    return made;
}

} // namespace voxlet::app
