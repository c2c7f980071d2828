#include "lib/requests.hpp"

namespace orvik {

namespace {

template <class T>
std::expected<void, std::string> read_into(std::expected<T, std::string> read, T& out) {
    if (!read)
        return std::unexpected(std::move(read.error()));
    out = std::move(*read);
    return {};
}

} // namespace

std::expected<void, std::string> read_argument(const framework::ArgReader& args, std::string_view key,
                                               std::string& out) {
    return read_into(args.text(key), out);
}

std::expected<void, std::string> read_argument(const framework::ArgReader& args, std::string_view key,
                                               std::uint32_t& out) {
    return read_into(args.u32(key), out);
}

std::expected<void, std::string> read_argument(const framework::ArgReader& args, std::string_view key,
                                               std::map<std::string, std::string>& out) {
    return read_into(args.text_map(key), out);
}

} // namespace orvik
