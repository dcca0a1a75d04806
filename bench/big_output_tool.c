/* A tool that writes BIG_OUTPUT_BYTES bytes of 'x' (default 64 MiB) to
 * standard output in 64 KiB writes, nothing to standard error, and exits 0:
 * as the golden suite's tool it passes the exit-code check of list_empty
 * and fails its stdout check with the largest message that check makes. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void) {
    static char chunk[1 << 16];
    memset(chunk, 'x', sizeof chunk);
    const char* text = getenv("BIG_OUTPUT_BYTES");
    long long left = text ? atoll(text) : 64LL << 20;
    while (left > 0) {
        size_t n = left < (long long)sizeof chunk ? (size_t)left : sizeof chunk;
        ssize_t written = write(1, chunk, n);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return 1;
        left -= written;
    }
    return 0;
}
