// A tiny program that tests start as a project. It writes what it was started with to the
// file named by ORVIK_TEST_CHILD_REPORT (its folder, its argument count, argv[0],
// ORVIK_TEST_CHILD_MARK and argv[1], one per line), then sleeps for ORVIK_TEST_CHILD_SECONDS (none
// when unset) and exits with code 0.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (const char* report = std::getenv("ORVIK_TEST_CHILD_REPORT")) {
        char cwd[4096] = "";
        if (getcwd(cwd, sizeof cwd) == nullptr)
            cwd[0] = '\0';
        const char* mark = std::getenv("ORVIK_TEST_CHILD_MARK");
        std::string partial = std::string(report) + ".partial";
        if (FILE* out = std::fopen(partial.c_str(), "w")) {
            std::fprintf(out, "%s\n%d\n%s\n%s\n%s\n", cwd, argc, argv[0], mark ? mark : "",
                         argc > 1 ? argv[1] : "");
            std::fclose(out);
            std::rename(partial.c_str(), report); // the test never sees half a report
        }
    }
    if (const char* seconds = std::getenv("ORVIK_TEST_CHILD_SECONDS"))
        sleep(static_cast<unsigned>(std::atoi(seconds)));
    return 0;
}
