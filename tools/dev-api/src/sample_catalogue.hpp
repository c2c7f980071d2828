#pragma once

#include "catalogue.hpp"

namespace dev_api {

struct Cover {
    std::string bytes;
    std::string content_type;
};
using Covers = std::map<std::string, Cover>; // by request path, "/covers/<file name>"

// The programs that file descriptions name with "program" (native) and "windowsProgram".
struct SamplePrograms {
    std::filesystem::path native;
    std::filesystem::path windows;
};

// Reads <data_dir>/catalogue.json and <data_dir>/covers/ into the catalogue. File contents
// are generated from their description, so the same data file always gives the same bytes.
[[nodiscard]] std::expected<void, std::string> load_catalogue(const std::filesystem::path& data_dir,
                                                              const SamplePrograms& programs,
                                                              Catalogue& catalogue, Covers& covers);

} // namespace dev_api
