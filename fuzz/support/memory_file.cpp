/*
 * Backs MemoryFile with an anonymous memfd that other code can reach by name through its
 * /proc/self/fd path; every failing system call, and every FUZZ_CHECK, ends in fail_property's
 * abort.
 */
#include "memory_file.hpp"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace fuzzing {

MemoryFile::MemoryFile() : m_fd(memfd_create("orvik-fuzz-input", MFD_CLOEXEC)) {
    if (m_fd < 0)
        fail_property("memfd_create");
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
}

MemoryFile::~MemoryFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void MemoryFile::assign(std::span<const std::uint8_t> bytes) {
    // Truncating first drops the tail that a longer earlier input would otherwise leave behind.
    if (::ftruncate(m_fd, 0) != 0)
        fail_property("ftruncate");
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (put <= 0)
            fail_property("pwrite");
        done += static_cast<std::size_t>(put);
    }
}

void fail_property(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

} // namespace fuzzing
