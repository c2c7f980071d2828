#pragma once

#include "framework/context.hpp"

namespace orvik {

// The built page, compiled in by the page embedder (generated at build time).
framework::EmbeddedFrontend embedded_frontend();

} // namespace orvik
