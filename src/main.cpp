#include "lib/run.hpp"

// The program's entry: everything happens in run.
int main() {
    orvik::run();
}
