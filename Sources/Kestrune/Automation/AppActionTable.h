#pragma once
// The action layer's method table: one handler per automation method, bound against the method's
// records. A handler takes the method's params record (and, if it wants, the calling client) and
// answers its result record, directly or as a task; one that takes or answers another type does
// not compile. Params that do not decode are refused before the handler runs.
// A method may also have a handler answered off the GUI thread, on the calling connection's own
// thread, from what the window publishes; it answers nothing when the request needs the GUI
// thread after all, and the method's own handler then runs as usual.
#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

#include "Automation/AppActionError.h"
#include "Automation/AutomationMethodRecords.h"
#include "Automation/ClientPresence.h"

namespace kestrune {

class AppActions;
struct AppActionSnapshot;

namespace detail {

template <class T>
struct TaskValue {
    using type = T;
    static constexpr bool isTask = false;
};
template <class T>
struct TaskValue<QCoro::Task<T>> {
    using type = T;
    static constexpr bool isTask = true;
};

// A handler's signature with the action layer first: members of AppActions and callables that
// take `AppActions&` read the same way.
template <class F>
struct HandlerSignature : HandlerSignature<decltype(&F::operator())> {};
template <class R, class C, class... A>
struct HandlerSignature<R (C::*)(A...)> {
    using Result = R;
    using Args = std::conditional_t<std::is_same_v<C, AppActions>, std::tuple<AppActions&, A...>, std::tuple<A...>>;
};
template <class R, class C, class... A>
struct HandlerSignature<R (C::*)(A...) const> : HandlerSignature<R (C::*)(A...)> {};

template <AutomationMethod M, class = void>
struct MethodAnswer {
    using type = typename MethodRecords<M>::Result;
};
// A method with a second answer form replies with either.
template <AutomationMethod M>
struct MethodAnswer<M, std::void_t<typename MethodRecords<M>::ListResult>> {
    using type = std::variant<typename MethodRecords<M>::Result, typename MethodRecords<M>::ListResult>;
};

template <class T>
Json encodeAnswer(const T& answer) {
    return toJSON(answer);
}
template <class... T>
Json encodeAnswer(const std::variant<T...>& answer) {
    return std::visit([](const auto& a) { return Json(toJSON(a)); }, answer);
}

}  // namespace detail

template <AutomationMethod M>
using MethodAnswer = typename detail::MethodAnswer<M>::type;

class AppActionTable {
public:
    // Decodes the request's params, runs the handler, encodes its answer; throws AppActionError.
    using Entry = std::function<QCoro::Task<Json>(AppActions&, const Json& request, ClientPresence client)>;

    template <AutomationMethod M, class H>
    void bind(H handler) {
        using Signature = detail::HandlerSignature<H>;
        using Args = typename Signature::Args;
        using Answer = typename detail::TaskValue<std::decay_t<typename Signature::Result>>::type;
        constexpr size_t arity = std::tuple_size_v<Args>;
        static_assert(arity == 2 || arity == 3, "a handler takes the params record, and perhaps the client");
        static_assert(std::is_same_v<std::tuple_element_t<0, Args>, AppActions&>, "a handler runs on AppActions&");
        static_assert(std::is_same_v<std::decay_t<std::tuple_element_t<1, Args>>, typename MethodRecords<M>::Params>,
                      "a handler takes its method's params record");
        if constexpr (arity == 3)
            static_assert(std::is_same_v<std::decay_t<std::tuple_element_t<2, Args>>, ClientPresence>,
                          "a handler's second argument is the client");
        static_assert(std::is_same_v<Answer, MethodAnswer<M>>, "a handler answers its method's result record");

        auto& entry = entries_[static_cast<size_t>(M)];
        if (entry) duplicates_.push_back(MethodRecords<M>::name);
        // Not a coroutine itself: only the awaiting of a handler's task is, so no frame holds the
        // handler (a type local to its binding file).
        entry = [handler = std::move(handler)](AppActions& actions, const Json& request,
                                               ClientPresence client) -> QCoro::Task<Json> {
            auto params = decode<M>(request);
            if constexpr (detail::TaskValue<std::decay_t<typename Signature::Result>>::isTask)
                return encodeWhenDone<Answer>(invoke<arity>(handler, actions, std::move(params), client));
            else
                return ready(detail::encodeAnswer(invoke<arity>(handler, actions, std::move(params), client)));
        };
    }

    // Decodes the request's params and answers from the snapshot, or nothing; throws AppActionError.
    using OffMainEntry = std::function<std::optional<Json>(const AppActionSnapshot&, const Json& request)>;

    template <AutomationMethod M, class H>
    void bindOffMain(H handler) {
        using Signature = detail::HandlerSignature<H>;
        using Args = typename Signature::Args;
        static_assert(std::tuple_size_v<Args> == 2, "an off-thread handler takes the snapshot and the params record");
        static_assert(std::is_same_v<std::tuple_element_t<0, Args>, const AppActionSnapshot&>,
                      "an off-thread handler reads only the published snapshot");
        static_assert(std::is_same_v<std::decay_t<std::tuple_element_t<1, Args>>, typename MethodRecords<M>::Params>,
                      "a handler takes its method's params record");
        static_assert(std::is_same_v<std::decay_t<typename Signature::Result>, std::optional<MethodAnswer<M>>>,
                      "an off-thread handler answers its method's result record, or nothing");
        auto& entry = offMain_[static_cast<size_t>(M)];
        if (entry) duplicates_.push_back(MethodRecords<M>::name);
        entry = [handler = std::move(handler)](const AppActionSnapshot& snapshot,
                                               const Json& request) -> std::optional<Json> {
            auto answer = std::invoke(handler, snapshot, decode<M>(request));
            if (!answer) return std::nullopt;
            return detail::encodeAnswer(*answer);
        };
    }

    // The entry of a method, or null when none was bound.
    const Entry* find(AutomationMethod method) const {
        const auto& entry = entries_.at(static_cast<size_t>(method));
        return entry ? &entry : nullptr;
    }
    // The off-thread entry of a method, or null.
    const OffMainEntry* findOffMain(AutomationMethod method) const {
        const auto& entry = offMain_.at(static_cast<size_t>(method));
        return entry ? &entry : nullptr;
    }
    // The wire names of the methods without a handler, and of those bound more than once.
    std::vector<std::string_view> unbound() const {
        std::vector<std::string_view> names;
        for (size_t i = 0; i < entries_.size(); ++i)
            if (!entries_[i]) names.push_back(wireName(static_cast<AutomationMethod>(i)));
        return names;
    }
    const std::vector<std::string_view>& duplicates() const { return duplicates_; }

private:
    template <AutomationMethod M>
    static typename MethodRecords<M>::Params decode(const Json& request) {
        using Params = typename MethodRecords<M>::Params;
        // A method without params reads none, so a request may leave them out.
        if constexpr (std::is_same_v<Params, NoParams>) {
            return Params{};
        } else {
            auto decoded = AutomationWire::decodeParams<Params>(request);
            if (!decoded) throw AppActionError::invalidParams(decoded.error().message);
            return std::move(*decoded);
        }
    }

    template <class Answer>
    static QCoro::Task<Json> encodeWhenDone(QCoro::Task<Answer> task) {
        // Awaited into a variable first: g++ 12 mis-destroys a co_await inside a braced temporary.
        Answer answer = co_await std::move(task);
        co_return detail::encodeAnswer(answer);
    }
    static QCoro::Task<Json> ready(Json reply) { co_return reply; }

    template <size_t arity, class H, class P>
    static decltype(auto) invoke(const H& handler, AppActions& actions, P&& params, ClientPresence client) {
        if constexpr (arity == 3) return std::invoke(handler, actions, std::forward<P>(params), client);
        else return std::invoke(handler, actions, std::forward<P>(params));
    }

    std::array<Entry, automationMethodCount> entries_;
    std::array<OffMainEntry, automationMethodCount> offMain_;
    std::vector<std::string_view> duplicates_;
};

}  // namespace kestrune
