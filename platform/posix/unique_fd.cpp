/*
 * Releases any descriptor already held before taking ownership of the new one.
 */
#include "platform/unique_fd.hpp"

#include <unistd.h>

namespace platform {

void UniqueFd::reset(int fd) {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

} // namespace platform
