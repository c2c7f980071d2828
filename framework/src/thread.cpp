/*
 * Runs a function on a new named thread with a chosen stack size and waits for it, turning a
 * refused thread start or an exception thrown by the function into an error string carried back
 * through the shared ThreadWork.
 */
#include "framework/thread.hpp"

#include "platform/os_error.hpp"

#include <exception>
#include <memory>
#include <pthread.h>

namespace framework {

namespace {

struct ThreadWork {
    std::string name;
    std::function<void()> work;
    std::string failure;
};

void* thread_main(void* arg) {
    auto* job = static_cast<ThreadWork*>(arg);
    // Thread names hold at most 15 characters plus the terminator, so longer names are cut.
    pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
    try {
        job->work();
    } catch (const std::exception& e) {
        job->failure = e.what();
        // An empty what() still needs a non-empty failure, since an empty one is read as success.
        if (job->failure.empty())
            job->failure = "unknown error";
    } catch (...) {
        job->failure = "unknown error";
    }
    return nullptr;
}

} // namespace

std::expected<void, std::string> run_on_named_thread(const std::string& name, std::size_t stack_size,
                                                     std::function<void()> work) {
    auto job = std::make_unique<ThreadWork>(ThreadWork{name, std::move(work), {}});
    // Example: a stack_size of 8388608 reads "8MiB"; sizes below 1 MiB show as 0.
    std::string refusal =
        "unable to create thread with " + std::to_string(stack_size / (1024 * 1024)) + "MiB stack: ";
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0)
        return std::unexpected(refusal + platform::SystemError{"pthread_attr_init", error}.text());
    pthread_t thread;
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    if (error == 0)
        error = pthread_create(&thread, &attributes, thread_main, job.get());
    pthread_attr_destroy(&attributes);
    if (error != 0)
        return std::unexpected(refusal + platform::SystemError{"pthread_create", error}.text());
    // Joining first means the thread has finished its write to job->failure and job outlives the
    // thread.
    pthread_join(thread, nullptr);
    if (!job->failure.empty())
        return std::unexpected(job->failure);
    return {};
}

} // namespace framework
