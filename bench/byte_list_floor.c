/* The least work the large-output case asks for: hold all of standard input
 * (the tool's output), then write it as a byte list ("[120, 120, ...]", five
 * bytes of text per byte) to standard output. Both buffers are mapped once,
 * at their full size, on 2 MiB pages where the system offers them: no
 * growth, no copy, no check, no report around the list. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static char* map(size_t size) {
    char* p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) {
        perror("mmap");
        _exit(2);
    }
    madvise(p, size, MADV_HUGEPAGE);
    return p;
}

int main(void) {
    const size_t limit = (size_t)1 << 32;
    char* in = map(limit);
    size_t n = 0;
    for (;;) {
        ssize_t r = read(0, in + n, limit - n < (1 << 16) ? limit - n : (1 << 16));
        if (r <= 0) break;
        n += (size_t)r;
    }
    char* out = map(5 * n + 2);
    char* p = out;
    *p++ = '[';
    for (size_t i = 0; i < n; ++i) {
        unsigned v = (unsigned char)in[i];
        if (v >= 100) *p++ = (char)('0' + v / 100);
        if (v >= 10) *p++ = (char)('0' + v / 10 % 10);
        *p++ = (char)('0' + v % 10);
        *p++ = ',';
        *p++ = ' ';
    }
    if (n) p -= 2;
    *p++ = ']';
    for (size_t off = 0, len = (size_t)(p - out); off < len;) {
        ssize_t w = write(1, out + off, len - off);
        if (w <= 0) return 1;
        off += (size_t)w;
    }
    return 0;
}
