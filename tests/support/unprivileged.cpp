/*
 * Runs work directly, or for root in a forked child dropped to the user nobody.
 */
#include "support/unprivileged.hpp"

#include "support/forked_work.hpp"

#include <unistd.h>

namespace support {

std::string run_unprivileged(const std::function<std::string()>& work) {
    if (::geteuid() != 0)
        return work();
    auto as_nobody = [] {
        constexpr uid_t nobody = 65534;
        // The group is changed first, while the child is still root and allowed to.
        return ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
    };
    return run_forked(as_nobody, work).value_or("could not run the work as the user nobody");
}

} // namespace support
