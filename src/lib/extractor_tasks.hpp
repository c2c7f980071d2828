#pragma once

#include "framework/command.hpp"

namespace orvik::tasks {

// extract_zip_file(zipPath, destDir): the whole extraction on the blocking pool; answers
// `true`, the extraction's error text, or "Task join error: " and the pool's description.
void extract_zip_file(framework::CommandCall call);

} // namespace orvik::tasks
