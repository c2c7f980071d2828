#pragma once

#include "platform/files.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace orvik::extractor {

// The folders below the destination that one extraction has made or checked, with their
// canonical forms, so that an entry in a folder met before is not walked again from the root and
// a deep entry costs one step per name, not a walk of its whole path per name.
//
// A folder is reached one name at a time from the destination (or from the folder of the last
// entry, which stays open), through real folders only: a link on the way, an entry that is no
// folder, or a name that cannot be looked at ends the attempt, and the caller then takes the
// path-based road, whose checks and texts decide. Folders that are made this way lie inside the
// destination by construction. An extraction makes real folders and files only, so what it has
// checked stays a folder while it runs.
class CheckedFolders {
  public:
    CheckedFolders(std::filesystem::path destination, std::filesystem::path canonical_destination,
                   platform::OpenFolder root)
        : m_destination(std::move(destination)), m_canonical_destination(std::move(canonical_destination)),
          m_root(std::move(root)) {}

    // The canonical form of `folder`, a path built from the destination as passed, when it was
    // reached before; nothing is looked up on disk.
    [[nodiscard]] std::optional<std::filesystem::path> known(const std::filesystem::path& folder) const;
    // The same, reaching it now when it was not, its missing folders made when `make`.
    [[nodiscard]] std::optional<std::filesystem::path> reach(const std::filesystem::path& folder, bool make);

  private:
    std::filesystem::path m_destination;
    std::filesystem::path m_canonical_destination;
    platform::OpenFolder m_root;
    // The folders reached, by their path as built; each entry adds at most its own folder, so this
    // stays within the size of the archive's names.
    std::unordered_map<std::string, std::filesystem::path> m_known;
    // The folder reached last, open: the next entry below it starts there.
    std::filesystem::path m_last_path;
    std::filesystem::path m_last_canonical;
    std::optional<platform::OpenFolder> m_last;
};

} // namespace orvik::extractor
