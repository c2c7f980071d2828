// A tiny program that the sample catalogue ships as a project's executable: it stays alive
// for a while, so that a launcher sees it running, and then exits by itself.
// ORVIK_SAMPLE_LIFETIME_SECONDS sets how long (default 20 s).
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

int main() {
    long seconds = 20;
    if (const char* given = std::getenv("ORVIK_SAMPLE_LIFETIME_SECONDS")) {
        seconds = std::strtol(given, nullptr, 10);
    }
    std::cout << "Sample project running for " << seconds << " s" << std::endl;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
