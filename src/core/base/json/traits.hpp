#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace quorvane::json {

// A JSON value kept as text: the exact bytes of that value in the text it was read from, and
// written back unchanged. Used for a member whose type is chosen later (an Envelope's `payload`
// before its kind is known) and for values that are passed on without being looked into.
struct RawValue {
    std::string text;
    friend bool operator==(const RawValue&, const RawValue&) = default;
};

// How the writer treats an optional member that holds nothing.
enum class Absent {
    Null,  // written as null (the rule unless a record's wire form says otherwise)
    Omit,  // left out
};

// Whether a trailing member may be left out of a record's array form.
enum class ArrayTail { Required, MayOmit };

// Which repeated members of an object refuse the record.
enum class Repeated {
    Fields,     // a field of the record given twice; repeated unknown members are skipped
    AnyMember,  // any member name given twice, known or not
};

// Which JSON forms a record is read from: an object, or also an array of its members in
// declaration order.
enum class Forms { ObjectOrArray, ObjectOnly };

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class U, class A>
struct IsVector<std::vector<U, A>> : std::true_type {};

// One member of a record: its wire name, the C++ member, and the reading and writing rules.
// A member of std::optional type is optional: null and a missing member both read as absent.
template <class T, class M>
struct Field {
    using record_type = T;
    using member_type = M;
    std::string_view name;
    M T::*member;
    bool defaulted = false;  // a missing member keeps the value of a default-constructed record
    Absent absent = Absent::Null;
    ArrayTail tail = ArrayTail::Required;
};

// A member: required unless its type is std::optional.
template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
    return {name, member};
}

// An optional member with its writing rule, and whether it may be left out at the end of the
// record's array form.
template <class T, class M>
constexpr Field<T, M> optional_field(std::string_view name, M T::*member,
                                     Absent absent = Absent::Null,
                                     ArrayTail tail = ArrayTail::Required) {
    static_assert(IsOptional<M>::value, "optional_field needs a std::optional member");
    return {name, member, false, absent, tail};
}

// A member that may be missing; missing, it keeps the record's default value (null is still a
// type error unless the member is optional).
template <class T, class M>
constexpr Field<T, M> defaulted_field(std::string_view name, M T::*member) {
    return {name, member, true};
}

// Specialise for each record, once; the reader and the writer both use this declaration:
//
//   template <> struct json::Record<FilesListPayload> {
//       static constexpr std::string_view name = "FilesListPayload";
//       static constexpr auto fields = std::make_tuple(
//           json::field("path", &FilesListPayload::path),
//           json::field("execution_user", &FilesListPayload::execution_user));
//       // optional: static constexpr json::Repeated repeated = json::Repeated::AnyMember;
//   };
template <class T>
struct Record {};

template <class E>
struct EnumName {
    E value;
    std::string_view name;
};

// Specialise for each enumeration with its wire names in index order:
//
//   template <> struct json::Enum<ServiceAction> {
//       static constexpr auto values = std::to_array<json::EnumName<ServiceAction>>({
//           {ServiceAction::Start, "start"}, {ServiceAction::Stop, "stop"}});
//   };
template <class E>
struct Enum {};

// Specialise for a std::variant of records that travels as one object tagged by a member. Each
// alternative's Record gives its own value of that member as `tag`, beside its name (the
// alternative's variant name), so a tag is written once and cannot drift from its record:
//
//   template <> struct json::Record<Opened> {
//       static constexpr std::string_view name = "Opened";
//       static constexpr std::string_view tag = "opened";
//       static constexpr auto fields = std::make_tuple(json::field("session_id", ...));
//   };
//   template <> struct json::Variant<RootHelperResponse> {
//       static constexpr std::string_view name = "RootHelperResponse";
//       static constexpr std::string_view tag = "result";
//   };
template <class V>
struct Variant {};

class ValueRef;
class Writer;

// Specialise for a scalar type with its own text form (UUIDs, times):
//   static ReadResult<T> read(const ValueRef& value);
//   static void write(Writer& out, const T& value);
template <class T>
struct Codec {};

template <class T>
concept IsRecord = requires {
    Record<T>::fields;
};
template <class T>
concept IsEnum = requires {
    Enum<T>::values;
};
template <class T>
concept IsVariant = requires {
    Variant<T>::tag;
};
template <class T>
concept HasCodec = requires {
    &Codec<T>::read;
};

template <class T>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
}

template <class T, class F>
constexpr void for_each_field(F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(std::integral_constant<std::size_t, I>{}, std::get<I>(Record<T>::fields)), ...);
    }
    (std::make_index_sequence<field_count<T>()>{});
}

// The number of leading members an array form must hold: all but the trailing ones that may be
// left out.
template <class T>
constexpr std::size_t required_array_elements() {
    std::size_t n = 0;
    for_each_field<T>([&](auto index, const auto& f) {
        if (f.tail == ArrayTail::Required) n = index + 1;
    });
    return n;
}

template <class T>
constexpr Repeated repeated_rule() {
    if constexpr (requires { Record<T>::repeated; }) {
        return Record<T>::repeated;
    } else {
        return Repeated::Fields;
    }
}

template <class T>
constexpr Forms forms_rule() {
    if constexpr (requires { Record<T>::forms; }) {
        return Record<T>::forms;
    } else {
        return Forms::ObjectOrArray;
    }
}

template <std::size_t N>
constexpr bool all_distinct(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = i + 1; j < N; ++j) {
            if (names[i] == names[j]) return false;
        }
    }
    return true;
}

template <class V>
struct VariantTags {};
template <class... Ts>
struct VariantTags<std::variant<Ts...>> {
    static constexpr std::array<std::string_view, sizeof...(Ts)> value{Record<Ts>::tag...};
    // Two alternatives with one tag would both be written and only the first one read.
    static_assert(all_distinct(value), "two alternatives of a variant share a tag");
};

// The tags of a tagged variant's alternatives, in the order of the alternatives.
template <class V>
constexpr const auto& variant_tags() {
    return VariantTags<V>::value;
}

template <class E>
constexpr std::string_view enum_name(E value) {
    for (const auto& entry : Enum<E>::values) {
        if (entry.value == value) return entry.name;
    }
    return {};
}

// The member whose wire name is exactly `name`: no trimming, no case folding.
template <class E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
    for (const auto& entry : Enum<E>::values) {
        if (entry.name == name) return entry.value;
    }
    return std::nullopt;
}

}  // namespace quorvane::json
