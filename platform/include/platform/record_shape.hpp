#pragma once

// A record's shape: its name and its fields in field order, each a key and the member it fills.
// Readers that fill records by key (the API documents' reader, a command's arguments) take the
// keys from here, so that a record's keys are spelled in one place:
//
//     template <>
//     struct platform::RecordShape<Manifest> {
//         static constexpr std::string_view name = "Manifest";
//         static constexpr std::tuple fields{
//             platform::field<&Manifest::project>("project"),
//             platform::field<&Manifest::files>("files"),
//         };
//     };
//
// `for_each_field<Record>(visit)` calls `visit(key, member)` for each field in order, with the
// member's pointer as a constant (`decltype(member)::value`), and stops at the first call that
// answers false; it answers whether every call answered true.

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace platform {

template <class Record>
struct RecordShape; // specialised for each record

template <class>
struct MemberOf;

template <class Record, class T>
struct MemberOf<T Record::*> {
    using record = Record;
    using type = T;
};

// One field: its key and, in its type, the member it fills.
template <auto Member>
struct Field {
    using record = typename MemberOf<decltype(Member)>::record;
    using type = typename MemberOf<decltype(Member)>::type;
    static constexpr auto member = Member;
    std::string_view key;
};

template <auto Member>
constexpr Field<Member> field(std::string_view key) {
    return {key};
}

template <class F>
using member_constant = std::integral_constant<decltype(F::member), F::member>;

template <class Record, class Visit>
constexpr bool for_each_field(Visit&& visit) {
    return std::apply(
        [&](const auto&... fields) {
            return (visit(fields.key, member_constant<std::remove_cvref_t<decltype(fields)>>{}) && ...);
        },
        RecordShape<Record>::fields);
}

template <class Record>
constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(RecordShape<Record>::fields)>>;

} // namespace platform
