/* The sample program as a Windows build (a PE image for Wine): it stays alive for a while, so
 * that a launcher sees it running, and then exits by itself. ORVIK_SAMPLE_LIFETIME_SECONDS sets
 * how long (default 20 s). */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(void) {
    long seconds = 20;
    char given[32];
    DWORD length = GetEnvironmentVariableA("ORVIK_SAMPLE_LIFETIME_SECONDS", given, sizeof given);
    if (length > 0 && length < sizeof given)
        seconds = strtol(given, NULL, 10);
    if (seconds < 0)
        seconds = 0;
    printf("Sample Windows project running for %ld s\n", seconds);
    fflush(stdout);
    Sleep((DWORD)seconds * 1000);
    return 0;
}
