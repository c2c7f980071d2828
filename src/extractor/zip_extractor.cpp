#include "extractor/zip_extractor.hpp"

#include "extractor/checked_folders.hpp"
#include "extractor/entry_writers.hpp"
#include "extractor/failure_texts.hpp"
#include "platform/disk_space.hpp"
#include "platform/file_handles.hpp"
#include "platform/files.hpp"
#include "platform/staged_file.hpp"
#include "platform/zip_reader.hpp"

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace orvik::extractor {

namespace {

namespace fs = std::filesystem;

using Outcome = std::expected<void, std::string>;

// Whether the path's metadata can be read, following links.
bool metadata_readable(const fs::path& path) {
    return platform::metadata(path.string()).has_value();
}

// Whether anything is at the path itself, a link that points nowhere included.
bool entry_present(const fs::path& path) {
    return platform::link_metadata(path.string()).has_value();
}

std::expected<fs::path, std::string> canonical(const fs::path& path, Step step) {
    auto resolved = platform::canonical_path(path.string());
    if (!resolved)
        return fail(step, resolved.error());
    return fs::path(std::move(*resolved));
}

std::optional<fs::path> parent_of(const fs::path& path) {
    if (!path.has_relative_path())
        return std::nullopt;
    return path.parent_path();
}

bool is_plain_name(const fs::path& name) {
    return !name.empty() && name != "." && name != "..";
}

// Whether `path` lies at or below `base`, component by component (empty components,
// as from a trailing separator, do not count).
bool is_within(const fs::path& path, const fs::path& base) {
    auto next_component = [](fs::path::const_iterator it, fs::path::const_iterator end) {
        while (it != end && it->empty())
            ++it;
        return it;
    };
    auto path_it = next_component(path.begin(), path.end());
    auto base_it = next_component(base.begin(), base.end());
    while (base_it != base.end()) {
        if (path_it == path.end() || *path_it != *base_it)
            return false;
        path_it = next_component(++path_it, path.end());
        base_it = next_component(++base_it, base.end());
    }
    return true;
}

Outcome create_folders(const fs::path& path) {
    if (auto created = platform::create_folders(path.string()); !created)
        return fail(Step::MakeFolder, created.error());
    return {};
}

std::expected<fs::path, std::string> canonical_destination(const fs::path& destination) {
    if (auto existing = platform::canonical_path(destination.string()))
        return fs::path(std::move(*existing));
    if (auto created = platform::create_folders(destination.string()); !created)
        return fail(Step::CreateDestination, created.error());
    return canonical(destination, Step::CanonicalizeDestination);
}

// Missing folders are created only once the nearest folder that exists is known to lie
// inside the destination, so that a link planted on the way cannot make us create
// folders elsewhere.
Outcome create_missing_parent(const fs::path& parent, const fs::path& canonical_destination,
                              const std::string& stored_name) {
    fs::path existing = parent;
    std::vector<fs::path> missing;
    while (!entry_present(existing) && existing.has_relative_path()) {
        missing.push_back(existing.filename());
        existing = existing.parent_path();
    }
    auto resolved = canonical(existing.empty() ? fs::path(".") : existing, Step::CanonicalizeParent);
    if (!resolved)
        return std::unexpected(resolved.error());
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        *resolved /= *it;
    if (!is_within(*resolved, canonical_destination))
        return escapes(stored_name);
    return create_folders(parent);
}

// Where the target really lands: its canonical form when it exists, otherwise its
// canonical parent (created when missing) joined with its last component.
std::expected<fs::path, std::string> resolve_target(const fs::path& target,
                                                    const fs::path& canonical_destination,
                                                    const std::string& stored_name, CheckedFolders* folders) {
    // In a folder reached through real folders only, the target lands where its folder's
    // canonical form says, unless the target is a link itself: that one the system resolves.
    std::optional<fs::path> parent = parent_of(target);
    fs::path name = target.filename();
    if (folders && parent && is_plain_name(name)) {
        auto own = platform::link_metadata(target.string());
        bool link = own && own->kind == platform::FileKind::Link;
        if (!link) {
            if (auto known = folders->reach(*parent, !own))
                return *known / name;
        }
    }
    if (entry_present(target))
        return canonical(target, Step::Canonicalize);
    if (!parent)
        return target;
    if (!metadata_readable(*parent)) {
        if (auto created = create_missing_parent(*parent, canonical_destination, stored_name); !created)
            return std::unexpected(created.error());
    }
    auto canonical_parent = canonical(*parent, Step::CanonicalizeParent);
    if (!canonical_parent)
        return canonical_parent;
    return is_plain_name(name) ? *canonical_parent / name : target;
}

// Checks one entry and prepares what it writes: a folder entry is created here; a file
// entry gets a staged file beside its resolved target, which it is written to and then
// renamed onto once complete, so that a failed entry leaves no partial file and an archive
// that holds an entry of its own name keeps its data while it is read.
std::expected<std::optional<FileJob>, std::string> plan_entry(const platform::ZipArchive& archive,
                                                              std::size_t index, const fs::path& destination,
                                                              const fs::path& canonical_destination,
                                                              CheckedFolders* folders) {
    auto entry = archive.open_entry(index);
    if (!entry)
        return fail(Step::OpenEntry, entry.error());
    fs::path target = destination / entry->safe_name();
    auto resolved = resolve_target(target, canonical_destination, entry->name(), folders);
    if (!resolved)
        return std::unexpected(resolved.error());
    if (!is_within(*resolved, canonical_destination))
        return escapes(entry->name());
    if (entry->is_dir()) {
        if (folders && folders->reach(target, true))
            return std::nullopt;
        if (auto created = create_folders(target); !created)
            return std::unexpected(created.error());
        return std::nullopt;
    }
    if (target.has_parent_path() && !metadata_readable(target.parent_path())) {
        if (auto created = create_folders(target.parent_path()); !created)
            return std::unexpected(created.error());
    }
    auto file = platform::StagedFile::create(*resolved);
    if (!file)
        return fail(Step::CreateFile, file.error());
    return FileJob{std::move(*entry), std::move(*file), std::move(*resolved)};
}

// Whether checking the entry at `target` now could be misled by files that jobs in flight
// have not written yet: where the target resolves to, or a folder that would be created on
// its way, is one of theirs, or the way cannot be resolved at all.
bool touches_unwritten(const fs::path& target, const EntryWriters& writers, const CheckedFolders* folders) {
    if (writers.idle())
        return false;
    // In a folder checked before, and no link at the target: its folder and itself are all there is.
    std::optional<fs::path> parent = parent_of(target);
    fs::path name = target.filename();
    if (folders && parent && is_plain_name(name)) {
        auto own = platform::link_metadata(target.string());
        if (!own || own->kind != platform::FileKind::Link) {
            if (auto known = folders->known(*parent))
                return writers.claims(*known) || writers.claims(*known / name);
        }
    }
    fs::path existing = target;
    std::vector<fs::path> missing;
    while (!entry_present(existing) && existing.has_relative_path()) {
        if (!existing.filename().empty())
            missing.push_back(existing.filename());
        existing = existing.parent_path();
    }
    auto found = platform::canonical_path(existing.empty() ? "." : existing.string());
    if (!found)
        return true;
    fs::path resolved = std::move(*found);
    if (writers.claims(resolved))
        return true;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        resolved /= *it;
        if (writers.claims(resolved))
            return true;
    }
    return false;
}

// The sum of the sizes the entries declare (an entry never yields more), capped at the
// largest value.
std::uint64_t declared_size(const platform::ZipArchive& archive) {
    std::uint64_t total = 0;
    for (std::size_t index = 0; index < archive.size(); ++index) {
        std::uint64_t size = archive.record(index).uncompressed_size;
        total = size > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + size;
    }
    return total;
}

// Refuses an archive whose content cannot fit on the destination's file system, before
// anything is created. The destination may not exist yet: its nearest existing ancestor
// tells the file system. When the free space cannot be read, the later steps report
// what is wrong with the destination.
Outcome check_free_space(const platform::ZipArchive& archive, const fs::path& destination) {
    fs::path probe = destination;
    while (!metadata_readable(probe) && probe.has_relative_path())
        probe = probe.parent_path();
    auto available = platform::available_space(probe.empty() ? fs::path(".") : probe);
    if (!available)
        return {};
    std::uint64_t needed = declared_size(archive);
    if (needed > *available)
        return no_room(needed, *available);
    return {};
}

// Tasks that decode and write side by side: none for a small archive, one per core otherwise.
unsigned writer_threads(const platform::ZipArchive& archive) {
    constexpr std::uint64_t small_archive = 4 << 20;
    unsigned cores = std::thread::hardware_concurrency();
    if (cores <= 1 || declared_size(archive) < small_archive)
        return 0;
    return std::min(cores, 16u);
}

// The entries in central-directory order: each is checked (and its folders made) here, one
// after the other, while file contents are decoded and written by the writers' tasks. An
// entry whose checks could depend on files not written yet waits for them; a failed check
// is made again once everything before it is written, and an earlier entry's failure
// comes first.
Outcome extract_entries(framework::Runtime& runtime, const platform::ZipArchive& archive,
                        const fs::path& destination, const fs::path& canonical_destination) {
    EntryWriters writers(runtime, writer_threads(archive));
    std::optional<CheckedFolders> checked;
    if (auto root = platform::OpenFolder::open(destination.string()))
        checked.emplace(destination, canonical_destination, std::move(*root));
    CheckedFolders* folders = checked ? &*checked : nullptr;
    for (std::size_t index = 0; index < archive.size() && !writers.failed(); ++index) {
        const platform::ZipEntryRecord& record = archive.record(index);
        fs::path target = destination / platform::zip_safe_name(record.name);
        // No call of the system takes a path this long: refused before anything walks it.
        if (auto fits = platform::check_path_length(target.native()); !fits) {
            if (auto failure = writers.drain())
                return std::unexpected(*failure);
            return name_too_long(record.name, fits.error());
        }
        if (touches_unwritten(target, writers, folders)) {
            if (auto failure = writers.drain())
                return std::unexpected(*failure);
        }
        std::uint64_t memory = decoder_memory(record);
        writers.wait_for_room(memory);
        auto planned = plan_entry(archive, index, destination, canonical_destination, folders);
        if (!planned && !writers.idle()) {
            if (auto failure = writers.drain())
                return std::unexpected(*failure);
            planned = plan_entry(archive, index, destination, canonical_destination, folders);
        }
        if (!planned) {
            if (auto failure = writers.drain())
                return std::unexpected(*failure);
            return std::unexpected(planned.error());
        }
        if (*planned)
            writers.submit(std::move(**planned), memory);
    }
    if (auto failure = writers.drain())
        return std::unexpected(*failure);
    return {};
}

} // namespace

std::expected<void, std::string> extract_zip_archive(framework::Runtime& runtime,
                                                     const std::string& archive_path,
                                                     const std::string& destination) {
    auto file = platform::InputFile::open(archive_path);
    if (!file)
        return fail(Step::OpenZip, file.error());
    auto archive = platform::ZipArchive::open(std::move(*file));
    if (!archive)
        return fail(Step::ReadZip, archive.error());
    fs::path destination_path(destination);
    if (auto fits = check_free_space(*archive, destination_path); !fits)
        return fits;
    auto canonical = canonical_destination(destination_path);
    if (!canonical)
        return std::unexpected(canonical.error());
    return extract_entries(runtime, *archive, destination_path, *canonical);
}

} // namespace orvik::extractor
