#pragma once

// Properties shared by the manifest and diff reader targets.

#include "support/memory_file.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace fuzzing {

// A rejection describes the broken rule and where reading stopped.
inline void check_rejection(const std::string& description) {
    FUZZ_CHECK(!description.empty());
    FUZZ_CHECK(description.find(" at line ") != std::string::npos);
}

// An accepted record holds only valid UTF-8: dumping it strictly must not throw.
inline std::string dump_strict(const nlohmann::ordered_json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        fail_property("an accepted text is not valid UTF-8");
    }
}

} // namespace fuzzing
