// The zip extractor on any bytes, into a fresh destination folder that holds two planted
// links (one to a folder beside it, one dangling into it). Whatever the archive, nothing
// may be written outside the destination: afterwards the folder beside it is still empty,
// and every path below the destination, followed through links, stays inside it.
#include "extractor/zip_extractor.hpp"
#include "support/memory_file.hpp"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// Files are cut at this size (the write fails): small inputs may expand a lot.
constexpr rlim_t file_size_limit = 16u << 20;

bool is_within(const fs::path& path, const fs::path& base) {
    auto [base_end, path_at] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    return base_end == base.end();
}

class Sandbox {
  public:
    Sandbox() {
        std::string pattern = (fs::temp_directory_path() / "orvik-fuzz-extract-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            fuzzing::fail_property("mkdtemp");
        m_root = pattern;
        m_outside = m_root / "outside";
        m_destination = m_root / "dest";
        fs::create_directories(m_outside);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{file_size_limit, file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    ~Sandbox() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    void reset() {
        fs::remove_all(m_destination);
        fs::create_directories(m_destination);
        fs::create_directory_symlink("../outside", m_destination / "up");
        fs::create_symlink("../outside/missing", m_destination / "gone");
        m_canonical_destination = fs::canonical(m_destination);
    }

    [[nodiscard]] std::string destination() const { return m_destination.string(); }

    void check_contained() const {
        FUZZ_CHECK(fs::is_empty(m_outside));
        for (const auto& item : fs::directory_iterator(m_root))
            FUZZ_CHECK(item.path() == m_outside || item.path() == m_destination);
        for (const auto& item : fs::recursive_directory_iterator(m_destination)) {
            if (item.is_symlink()) {
                FUZZ_CHECK(item.path() == m_destination / "up" || item.path() == m_destination / "gone");
                continue;
            }
            FUZZ_CHECK(is_within(fs::canonical(item.path()), m_canonical_destination));
        }
    }

  private:
    fs::path m_root;
    fs::path m_outside;
    fs::path m_destination;
    fs::path m_canonical_destination;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzing::MemoryFile memory;
    static Sandbox sandbox;
    static framework::Runtime runtime;
    memory.assign({data, size});
    sandbox.reset();
    auto extracted = orvik::extractor::extract_zip_archive(runtime, memory.path(), sandbox.destination());
    if (!extracted)
        FUZZ_CHECK(!extracted.error().empty());
    sandbox.check_contained();
    return 0;
}
