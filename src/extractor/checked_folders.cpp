#include "extractor/checked_folders.hpp"

#include <vector>

namespace orvik::extractor {

namespace {

namespace fs = std::filesystem;

// The names of `path` below `base`, compared component by component (empty components, as from
// a trailing separator, drop out); none when `path` does not lie at or below `base`.
std::optional<std::vector<std::string>> names_below(const fs::path& path, const fs::path& base) {
    auto at = path.begin();
    for (const fs::path& part : base) {
        if (part.empty())
            continue;
        while (at != path.end() && at->empty())
            ++at;
        if (at == path.end() || *at != part)
            return std::nullopt;
        ++at;
    }
    std::vector<std::string> names;
    for (; at != path.end(); ++at) {
        if (!at->empty())
            names.push_back(at->string());
    }
    return names;
}

} // namespace

std::optional<fs::path> CheckedFolders::known(const fs::path& folder) const {
    auto found = m_known.find(folder.native());
    if (found == m_known.end())
        return std::nullopt;
    return found->second;
}

std::optional<fs::path> CheckedFolders::reach(const fs::path& folder, bool make) {
    if (auto found = known(folder))
        return found;
    auto names = names_below(folder, m_destination);
    if (!names)
        return std::nullopt;
    // From the last folder when this one lies below it, else from the destination.
    std::size_t done = 0;
    fs::path canonical = m_canonical_destination;
    std::optional<platform::OpenFolder> at;
    if (m_last) {
        if (auto below_last = names_below(folder, m_last_path)) {
            done = names->size() - below_last->size();
            canonical = m_last_canonical;
            at = std::move(m_last);
        }
    }
    m_last.reset();
    for (; done < names->size(); ++done) {
        const std::string& name = (*names)[done];
        if (name == "." || name == "..")
            return std::nullopt;
        const platform::OpenFolder& here = at ? *at : m_root;
        auto sub = here.sub_folder(name);
        if (!sub && sub.error().is_missing() && make) {
            if (!here.make_folder(name))
                return std::nullopt;
            sub = here.sub_folder(name);
        }
        if (!sub)
            return std::nullopt;
        at = std::move(*sub);
        canonical /= name;
    }
    m_known.emplace(folder.native(), canonical);
    if (at) {
        m_last = std::move(at);
        m_last_path = folder;
        m_last_canonical = canonical;
    }
    return canonical;
}

} // namespace orvik::extractor
