/*
 * Reads an update server's JSON answer into an Update when it offers a version newer than the
 * running one. read_offer walks the document with a bounded streaming reader and fills five text
 * members through TextMember records. Each record points into the Update and notes whether its
 * value was absent, text or something else; unknown members are skipped. member_error then checks
 * the required fields in a fixed order. After that the offered version is parsed and compared, and
 * only a newer offer has its body parsed again as a whole tree into raw_json.
 */
#include "updater/offer.hpp"

#include "platform/json.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace updater {

using framework::SemVer;
namespace {

using platform::json::Reader;
using Step = Reader::Step;

// What the answer said of one text member.
struct TextMember {
    const char* key;
    bool required;
    std::string* out;
    // Set by read_member_value. A duplicate key resets both the state and the text, so its last
    // occurrence wins.
    enum class State { Absent, Text, NotText } state = State::Absent; // null counts as absent
};

// One member's value: a text, null, or anything else (skipped, remembered as not a text).
bool read_member_value(Reader& reader, TextMember& member) {
    const int c = reader.next();
    // Cleared first, so a later null or non-text value leaves no text from an earlier occurrence
    // of the same key.
    member.out->clear();
    if (c == '"') {
        member.state = TextMember::State::Text;
        return reader.read_text(*member.out);
    }
    member.state = c == 'n' ? TextMember::State::Absent : TextMember::State::NotText;
    // The first character alone picks the path: 'n' must then be the literal null, and anything
    // else is skipped whole.
    return c == 'n' ? reader.read_null() : reader.skip_value();
}

bool read_members(Reader& reader, std::span<TextMember> members) {
    if (!reader.open('{'))
        return false;
    Step step = reader.first('}');
    while (step == Step::More) {
        std::string key;
        if (!reader.read_key(key) || !reader.expect(':'))
            return false;
        auto member =
            std::find_if(members.begin(), members.end(), [&](const TextMember& m) { return key == m.key; });
        // A key not in the table is skipped; a failure from either read ends the whole parse.
        if (member == members.end() ? !reader.skip_value() : !read_member_value(reader, *member))
            return false;
        step = reader.after_element('}');
    }
    // The loop stops on any step other than More, and only Closed counts as a well-formed object.
    return step == Step::Closed;
}

// The first member, in the order of `members`, that is missing or not a text.
std::optional<std::string> member_error(std::span<const TextMember> members) {
    for (const TextMember& member : members) {
        if (member.state == TextMember::State::NotText)
            return "Invalid update response: `" + std::string(member.key) + "` is not a string";
        if (member.state == TextMember::State::Absent && member.required)
            return "Invalid update response: missing `" + std::string(member.key) + "`";
    }
    return std::nullopt;
}

} // namespace

std::expected<std::optional<Update>, std::string> read_offer(std::string_view body, const SemVer& current,
                                                             std::string_view current_text) {
    Update update;
    update.current_version = std::string(current_text);
    std::array members{
        TextMember{"version", true, &update.version},     TextMember{"url", true, &update.url},
        TextMember{"signature", true, &update.signature}, TextMember{"notes", false, &update.notes},
        TextMember{"pub_date", false, &update.pub_date},
    };
    bool is_object = true;
    // Limits nesting depth to 128 and the body to offer_body_limit bytes.
    Reader reader(body, {.max_depth = 128, .max_bytes = offer_body_limit});
    auto read = reader.read_document([&](Reader& r) {
        if (r.next() == '{')
            return read_members(r, members);
        // A non-object document is still read to the end, so a syntax error in it is reported
        // first, before the not-an-object error.
        is_object = false;
        return r.skip_value();
    });
    if (!read)
        return std::unexpected("Invalid update response: " + read.error());
    if (!is_object)
        return std::unexpected(std::string("Invalid update response: not a JSON object"));
    if (auto error = member_error(members))
        return std::unexpected(std::move(*error));

    auto offered = SemVer::parse(update.version);
    if (!offered)
        return std::unexpected("Invalid version `" + update.version +
                               "` in update response: " + offered.error());
    // An offer that is not newer is a successful answer with no update, and raw_json is never
    // built for it.
    if (!is_newer(*offered, current))
        return std::optional<Update>();
    // Within the reader's bounds the general tree is safe to build; it goes to the page as is.
    update.raw_json = framework::Json::parse(body, nullptr, false);
    if (update.raw_json.is_discarded())
        return std::unexpected(std::string("Invalid update response: not JSON"));
    return std::optional<Update>(std::move(update));
}

} // namespace updater
