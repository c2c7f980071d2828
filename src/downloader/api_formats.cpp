#include "downloader/api_formats.hpp"

#include "platform/json.hpp"
#include "platform/record_shape.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <tuple>

namespace downloader {
namespace {

using platform::json::Reader;
using Step = Reader::Step;

// One field of a record: its key and how its value is read into the record.
template <class Record>
struct Field {
    std::string_view key;
    bool (*read)(Reader&, Record&);
};

template <auto Member, class Record>
bool read_member(Reader& reader, Record& record);

// The reader's table of a record's fields, made from the record's shape (its platform::RecordShape,
// below): the name, and for each field its key and how its value is read.
template <class Record>
struct Shape {
    static constexpr std::string_view name = platform::RecordShape<Record>::name;
    static constexpr auto fields = std::apply(
        [](auto... field) {
            return std::array{Field<Record>{field.key, &read_member<decltype(field)::member, Record>}...};
        },
        platform::RecordShape<Record>::fields);
};

bool read_value(Reader& reader, std::string& out) {
    return reader.read_text(out);
}

bool read_value(Reader& reader, std::uint64_t& out) {
    return reader.read_u64(out);
}

template <class Record>
bool read_value(Reader& reader, Record& out);

// A file record as it is read, before it is packed into its list.
template <class File>
struct ReadFile {
    std::string path;
    std::string sha256;
    std::uint64_t size = 0;
};

template <class Record>
struct ReadForm;

template <>
struct ReadForm<std::string_view> {
    using type = std::string;
    static std::string_view view(const std::string& text) { return text; }
};

template <class File>
requires std::same_as<File, ManifestFile> || std::same_as<File, DiffFile>
struct ReadForm<File> {
    using type = ReadFile<File>;
    static File view(const ReadFile<File>& file) { return {file.path, file.sha256, file.size}; }
};

void clear(std::string& text) {
    text.clear();
}

template <class File>
void clear(ReadFile<File>& file) {
    file.path.clear();
    file.sha256.clear();
    file.size = 0;
}

// A packed list: read as a list, each element packed as soon as it is read. The list's room is
// the rest of the document, which its packed form cannot exceed, so it never moves while it grows.
template <class Record>
bool read_value(Reader& reader, PackedList<Record>& out) {
    if (reader.next() != '[')
        return reader.fail_invalid_type("a sequence");
    if (!reader.open('['))
        return false;
    out.reserve_bytes(reader.remaining());
    typename ReadForm<Record>::type element; // reused, with its buffers, from element to element
    Step step = reader.first(']');
    while (step == Step::More) {
        clear(element);
        if (!read_value(reader, element))
            return false;
        out.push_back(ReadForm<Record>::view(element));
        step = reader.after_element(']');
    }
    return step == Step::Closed;
}

// Object form: members in any order, keys compared exactly, unknown ones skipped, every field
// exactly once.
template <class Record>
bool read_object_form(Reader& reader, Record& out) {
    constexpr auto& fields = Shape<Record>::fields;
    std::array<bool, fields.size()> seen{};
    if (!reader.open('{'))
        return false;
    Step step = reader.first('}');
    while (step == Step::More) {
        std::string key;
        if (!reader.read_key(key))
            return false;
        std::size_t index = 0;
        while (index < fields.size() && fields[index].key != key)
            ++index;
        if (index < fields.size() && seen[index])
            return reader.fail("duplicate field `" + key + "`");
        if (!reader.expect(':'))
            return false;
        if (index < fields.size() ? !fields[index].read(reader, out) : !reader.skip_value())
            return false;
        if (index < fields.size())
            seen[index] = true;
        step = reader.after_element('}');
    }
    if (step == Step::Failed)
        return false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i])
            return reader.fail("missing field `" + std::string(fields[i].key) + "`");
    }
    return true;
}

// Array form: exactly the field values, in field order.
template <class Record>
bool read_array_form(Reader& reader, Record& out) {
    constexpr auto& fields = Shape<Record>::fields;
    std::size_t count = 0;
    if (!reader.open('['))
        return false;
    Step step = reader.first(']');
    while (step == Step::More) {
        // Elements past the last field are read only to count them.
        if (count < fields.size() ? !fields[count].read(reader, out) : !reader.skip_value())
            return false;
        ++count;
        step = reader.after_element(']');
    }
    if (step == Step::Failed)
        return false;
    if (count != fields.size()) {
        return reader.fail("invalid length " + std::to_string(count) + ", expected struct " +
                           std::string(Shape<Record>::name) + " with " + std::to_string(fields.size()) +
                           " elements");
    }
    return true;
}

// A record: each one chooses its form by itself.
template <class Record>
bool read_value(Reader& reader, Record& out) {
    const int c = reader.next();
    if (c == '{')
        return read_object_form(reader, out);
    if (c == '[')
        return read_array_form(reader, out);
    return reader.fail_invalid_type("struct " + std::string(Shape<Record>::name));
}

template <auto Member, class Record>
bool read_member(Reader& reader, Record& record) {
    return read_value(reader, record.*Member);
}

} // namespace
} // namespace downloader

// The records of the API server's documents, with the keys of their fields in field order.
template <>
struct platform::RecordShape<downloader::ReadFile<downloader::ManifestFile>> {
    using R = downloader::ReadFile<downloader::ManifestFile>;
    static constexpr std::string_view name = "ManifestFile";
    static constexpr std::tuple fields{field<&R::path>("path"), field<&R::sha256>("sha256"),
                                       field<&R::size>("size")};
};

template <>
struct platform::RecordShape<downloader::Manifest> {
    using R = downloader::Manifest;
    static constexpr std::string_view name = "Manifest";
    static constexpr std::tuple fields{field<&R::project>("project"), field<&R::version>("version"),
                                       field<&R::files>("files")};
};

template <>
struct platform::RecordShape<downloader::ReadFile<downloader::DiffFile>> {
    using R = downloader::ReadFile<downloader::DiffFile>;
    static constexpr std::string_view name = "DiffFile";
    static constexpr std::tuple fields{field<&R::path>("path"), field<&R::sha256>("sha256"),
                                       field<&R::size>("size")};
};

template <>
struct platform::RecordShape<downloader::DiffData> {
    using R = downloader::DiffData;
    static constexpr std::string_view name = "DiffData";
    static constexpr std::tuple fields{
        field<&R::added>("added"),
        field<&R::modified>("modified"),
        field<&R::removed>("removed"),
        field<&R::unchanged_count>("unchangedCount"),
        field<&R::download_size>("downloadSize"),
    };
};

template <>
struct platform::RecordShape<downloader::DiffResponse> {
    using R = downloader::DiffResponse;
    static constexpr std::string_view name = "DiffResponse";
    static constexpr std::tuple fields{field<&R::from>("from"), field<&R::to>("to"), field<&R::diff>("diff")};
};

namespace downloader {
namespace {

template <class Record>
std::expected<Record, std::string> read_document(std::string_view body) {
    Record record;
    auto read = Reader(body).read_document([&](Reader& reader) { return read_value(reader, record); });
    if (!read)
        return std::unexpected(std::move(read.error()));
    return record;
}

} // namespace

std::expected<Manifest, std::string> read_manifest_json(std::string_view body) {
    return read_document<Manifest>(body);
}

std::expected<DiffResponse, std::string> read_diff_response_json(std::string_view body) {
    return read_document<DiffResponse>(body);
}

} // namespace downloader
