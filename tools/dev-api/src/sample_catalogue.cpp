/*
 * Builds the sample catalogue from a JSON data file. load_catalogue reads catalogue.json and loads
 * every regular file of the covers folder as a cover that can be served. Then, for each project
 * entry, it adds the project, puts each of its versions with file bytes made by Loader, and offers
 * the diffs the entry lists. Loader makes file bytes from their description and reads each sample
 * program from disk at most once. The first failure stops loading and comes back as a message;
 * JSON errors thrown while reading entries are caught at the top and reported as a malformed
 * catalogue.
 */
#include "sample_catalogue.hpp"

#include "dev_api/zip.hpp"

#include <fstream>
#include <sstream>

namespace dev_api {
namespace {

namespace fs = std::filesystem;

std::expected<std::string, std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an error naming it, not empty bytes.
    if (!in) {
        return std::unexpected("cannot read " + path.string());
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A deterministic byte stream (splitmix64) for generated file contents.
std::string generated_bytes(std::size_t size, std::uint64_t seed) {
    std::string bytes;
    bytes.reserve(size);
    std::uint64_t state = seed;
    // Each round yields 8 bytes of `z`, lowest byte first, and the last round stops at `size`:
    // size 10 takes 8 bytes and then 2. The same size and seed always give the same bytes.
    while (bytes.size() < size) {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        for (int i = 0; i < 8 && bytes.size() < size; ++i) {
            bytes += static_cast<char>((z >> (8 * i)) & 0xff);
        }
    }
    return bytes;
}

// Matches extensions exactly, case included, so ".PNG" falls through to application/octet-stream.
std::string content_type_of(const fs::path& file) {
    const auto extension = file.extension().string();
    if (extension == ".svg") {
        return "image/svg+xml";
    }
    if (extension == ".png") {
        return "image/png";
    }
    if (extension == ".jpg" || extension == ".jpeg") {
        return "image/jpeg";
    }
    return "application/octet-stream";
}

class Loader {
  public:
    explicit Loader(SamplePrograms programs) : m_programs(std::move(programs)) {}

    // The bytes of one file description: "text", "generate" {size, seed}, "program",
    // "windowsProgram" or "zip".
    std::expected<std::string, std::string> contents(const Json& file) {
        // The keys are checked in this order and the first one present wins, so a file with both
        // "text" and "zip" gets the text. "program" and "windowsProgram" count only when they are
        // true.
        if (file.contains("text")) {
            return file.at("text").get<std::string>();
        }
        if (file.contains("generate")) {
            const auto& generate = file.at("generate");
            // "size" is required, and a missing one throws a JSON error that load_catalogue
            // reports; "seed" defaults to 1.
            return generated_bytes(generate.at("size").get<std::size_t>(),
                                   generate.value("seed", std::uint64_t{1}));
        }
        if (file.value("program", false)) {
            return program(m_programs.native, m_native);
        }
        if (file.value("windowsProgram", false)) {
            return program(m_programs.windows, m_windows);
        }
        if (file.contains("zip")) {
            std::vector<ZipEntry> entries;
            for (const auto& member : file.at("zip")) {
                // Members are described the same way as files, nested zips included, and the first
                // member that fails returns its error unchanged.
                auto bytes = contents(member);
                if (!bytes) {
                    return bytes;
                }
                // A Windows program keeps no execute bit, as archives made on Windows leave it.
                entries.push_back({member.at("path").get<std::string>(), std::move(*bytes),
                                   member.value("program", false) || member.value("executable", false)});
            }
            // Any method other than "stored", an unknown one included, gives deflate.
            const auto method = file.value("method", std::string("deflate")) == "stored" ? ZipMethod::Stored
                                                                                         : ZipMethod::Deflate;
            return make_zip(entries, method);
        }
        return std::unexpected("the file " + file.value("path", std::string("?")) + " has no contents");
    }

  private:
    // Caches the bytes in the member passed in, so later files reuse the first read and get a copy
    // of it. A failed read is not cached, so the next file tries again.
    static std::expected<std::string, std::string> program(const fs::path& path,
                                                           std::optional<std::string>& bytes_read) {
        if (!bytes_read) {
            auto bytes = read_file(path);
            if (!bytes) {
                return std::unexpected("the sample program is missing: " + bytes.error());
            }
            bytes_read = std::move(*bytes);
        }
        return *bytes_read;
    }

    SamplePrograms m_programs;
    std::optional<std::string> m_native;
    std::optional<std::string> m_windows;
};

// A missing covers folder is not an error: the catalogue simply has no covers. Entries that are
// not regular files, such as subfolders, are skipped, and the first unreadable file stops loading.
std::expected<void, std::string> load_covers(const fs::path& folder, Covers& covers) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return {};
    }
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        auto bytes = read_file(entry.path());
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        covers["/covers/" + entry.path().filename().string()] = {std::move(*bytes),
                                                                 content_type_of(entry.path())};
    }
    return {};
}

// slug, name and category are required, and at() throws when one is missing. A cover is given as a
// file name and must be one of the covers loaded from the folder.
std::expected<CatalogProject, std::string> project_of(const Json& entry, const Covers& covers) {
    CatalogProject project;
    project.slug = entry.at("slug").get<std::string>();
    project.name = entry.at("name").get<std::string>();
    if (entry.contains("description")) {
        project.description = entry.at("description").get<std::string>();
    }
    project.category = entry.at("category").get<std::string>();
    if (entry.contains("cover")) {
        const auto path = "/covers/" + entry.at("cover").get<std::string>();
        if (!covers.contains(path)) {
            return std::unexpected("the cover " + path + " of " + project.slug + " is missing");
        }
        project.cover_image_url = path;
    }
    if (entry.contains("updatedAt")) {
        project.updated_at = entry.at("updatedAt").get<std::string>();
    } else {
        // With no updatedAt, the time is the moment of loading minus updatedMinutesAgo, which
        // defaults to 0. A value of 90 gives a timestamp 90 minutes before loading, so this field,
        // unlike the file bytes, changes from one load to the next.
        const auto age = std::chrono::minutes(entry.value("updatedMinutesAgo", 0));
        project.updated_at = iso_time(std::chrono::system_clock::now() - age);
    }
    return project;
}

std::expected<void, std::string> load_project(const Json& entry, Loader& loader, Catalogue& catalogue,
                                              const Covers& covers) {
    auto project = project_of(entry, covers);
    if (!project) {
        return std::unexpected(project.error());
    }
    // The slug is copied before the project is moved into the catalogue, because versions and
    // diffs below still need it.
    const auto slug = project->slug;
    catalogue.add_project(std::move(*project));
    // Missing "versions" or "diffs" keys act as empty arrays.
    for (const auto& version : entry.value("versions", Json::array())) {
        Files files;
        for (const auto& file : version.at("files")) {
            auto bytes = loader.contents(file);
            if (!bytes) {
                return std::unexpected(bytes.error());
            }
            files.push_back({file.at("path").get<std::string>(), std::move(*bytes)});
        }
        // Versions are put in the order the data file lists them, and a failure from put_version
        // stops loading with its message.
        auto put = catalogue.put_version(slug, version.at("version").get<std::string>(), std::move(files),
                                         version.value("changelog", std::string()));
        if (!put) {
            return put;
        }
    }
    for (const auto& diff : entry.value("diffs", Json::array())) {
        // Diffs are offered only after every version of the project has been put.
        catalogue.offer_diff(slug, diff.at("from").get<std::string>(), diff.at("to").get<std::string>());
    }
    return {};
}

} // namespace

std::expected<void, std::string> load_catalogue(const fs::path& data_dir, const SamplePrograms& programs,
                                                Catalogue& catalogue, Covers& covers) {
    auto text = read_file(data_dir / "catalogue.json");
    if (!text) {
        return std::unexpected(text.error());
    }
    if (auto loaded = load_covers(data_dir / "covers", covers); !loaded) {
        return loaded;
    }
    try {
        const auto document = Json::parse(*text);
        // One Loader serves the whole document, so each sample program is read from disk once for
        // all projects.
        Loader loader(programs);
        for (const auto& entry : document.at("projects")) {
            if (auto loaded = load_project(entry, loader, catalogue, covers); !loaded) {
                return loaded;
            }
        }
    } catch (const Json::exception& error) {
        return std::unexpected("the catalogue " + (data_dir / "catalogue.json").string() +
                               " is malformed: " + error.what());
    }
    return {};
}

} // namespace dev_api
