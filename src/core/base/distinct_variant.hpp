#pragma once

// A variant of a list of types with each type once, in the order of its first place: how both
// privilege hops derive their answers' variant from the answers their requests name.

#include <type_traits>
#include <variant>

namespace quorvane::base {

namespace detail {

template <class... Ts>
struct TypeList {};

// A variant of the types of `Kept` and then of `Ts` that are not among them yet, each once.
template <class Kept, class... Ts>
struct DistinctVariant;
template <class... Kept>
struct DistinctVariant<TypeList<Kept...>> {
    using type = std::variant<Kept...>;
};
template <class... Kept, class T, class... Ts>
struct DistinctVariant<TypeList<Kept...>, T, Ts...>
    : DistinctVariant<std::conditional_t<(std::is_same_v<T, Kept> || ...), TypeList<Kept...>,
                                         TypeList<Kept..., T>>,
                      Ts...> {};

}  // namespace detail

// std::variant<Ts...> with every repeat of a type left out.
template <class... Ts>
using DistinctVariant = typename detail::DistinctVariant<detail::TypeList<>, Ts...>::type;

namespace detail {
template <class Requests, class Failure>
struct AnswersOf;
template <class... Requests, class Failure>
struct AnswersOf<std::variant<Requests...>, Failure> {
    using type = base::DistinctVariant<typename Requests::Answer..., Failure>;
};
}  // namespace detail

// The answers' variant of a variant of requests, each naming its answer as `Answer`: every
// answer once, in the order of the requests, then `Failure`.
template <class Requests, class Failure>
using AnswersOf = typename detail::AnswersOf<Requests, Failure>::type;

}  // namespace quorvane::base
