/* Two small tools for the gigabyte benchmark.
 *
 *   gigabyte_tools make FILE MIB [cyrillic|mixed|stray]
 *                                  writes MIB MiB of prose-like lines ended by CR LF, with the
 *                                  word "needle" about every 500 bytes and "zebraquartz" once,
 *                                  near the end; with "cyrillic", the letters are Cyrillic (two
 *                                  bytes each in UTF-8) and the word near the end is
 *                                  "ЗЕБРАКВАРЦ"; "mixed" ends every fourth line with LF alone and
 *                                  every sixteenth with CR alone; "stray" is the Cyrillic text with
 *                                  eight bytes that are no UTF-8 spread through it. Each variant
 *                                  is as long as the file it varies.
 *   gigabyte_tools limit FILE      the machine's limit for opening FILE: reads it into fresh
 *                                  memory backed by huge pages and counts its lines; prints
 *                                  the seconds, the lines, and whether huge pages were given
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

enum Variant { kPlain, kCyrillic, kMixed, kStray };

static int make(const char* path, size_t size, enum Variant variant) {
    const int cyrillic = variant == kCyrillic || variant == kStray;
    FILE* f = fopen(path, "wb");
    if (!f)
        return perror(path), 2;
    static char buf[1 << 20];
    size_t fill = 0, written = 0, col = 0, sinceNeedle = 0, lines = 0, strays = 0;
    uint32_t x = 1;
    const size_t tailAt = size - 64;
    while (written + fill < tailAt) {
        x = x * 1664525u + 1013904223u;
        char c = (char)('a' + (x >> 24) % 26);
        if ((x >> 16) % 7 == 0)
            c = ' ';
        if (++sinceNeedle > 500 && c == ' ') {
            memcpy(buf + fill, " needle", 7);
            fill += 7;
            sinceNeedle = 0;
        }
        if (++col > 60 + (x >> 8) % 30) {
            ++lines;
            if (variant == kMixed && lines % 16 == 0) {
                buf[fill++] = '\r';
                buf[fill++] = ' '; /* as long as a CR LF */
            } else if (variant == kMixed && lines % 4 == 0) {
                buf[fill++] = ' ';
                buf[fill++] = '\n';
            } else {
                buf[fill++] = '\r';
                buf[fill++] = '\n';
            }
            col = 0;
        } else if (variant == kStray && strays < 8 && written + fill >= (strays + 1) * (tailAt / 9)) {
            buf[fill++] = (char)0xFF;
            ++strays;
        } else if (cyrillic && c != ' ') {
            /* а to я: U+0430 to U+044F */
            unsigned letter = 0x430 + (x >> 24) % 32;
            buf[fill++] = (char)(0xC0 | letter >> 6);
            buf[fill++] = (char)(0x80 | (letter & 0x3F));
        } else
            buf[fill++] = c;
        if (fill > sizeof buf - 16) {
            fwrite(buf, 1, fill, f);
            written += fill;
            fill = 0;
        }
    }
    fwrite(buf, 1, fill, f);
    fputs(cyrillic ? "\r\nthe \u0417\u0415\u0411\u0420\u0410\u041A\u0412\u0410\u0420\u0426 is near the end\r\nlast line\r\n"
                   : "\r\nthe zebraquartz is near the end\r\nlast line\r\n",
          f);
    return fclose(f) == 0 ? 0 : 2;
}

static int limit(const char* path) {
    double t0 = now();
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return perror(path), 2;
    size_t size = (size_t)st.st_size;
    size_t room = (size + (2u << 20)) & ~(size_t)((2u << 20) - 1);
    uint8_t* p = mmap(NULL, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return perror("mmap"), 2;
    madvise(p, room, MADV_HUGEPAGE);
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, p + done, size - done > (64u << 20) ? (64u << 20) : size - done);
        if (n <= 0)
            return perror("read"), 2;
        done += (size_t)n;
    }
    size_t lines = 0;
    for (const uint8_t* q = p; (q = memchr(q, '\n', (size_t)(p + size - q))) != NULL; ++q)
        ++lines;
    double t1 = now();
    /* How much of the memory the kernel gave in huge pages. */
    long huge = 0;
    FILE* smaps = fopen("/proc/self/smaps_rollup", "r");
    char line[256];
    while (smaps && fgets(line, sizeof line, smaps))
        if (sscanf(line, "AnonHugePages: %ld kB", &huge) == 1)
            break;
    if (smaps)
        fclose(smaps);
    printf("limit_s %.3f lines %zu huge_mib %ld\n", t1 - t0, lines, huge / 1024);
    return 0;
}

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && strcmp(argv[1], "make") == 0) {
        static const char* const names[] = {"", "cyrillic", "mixed", "stray"};
        for (int v = 0; v < 4; ++v)
            if (strcmp(argc == 5 ? argv[4] : "", names[v]) == 0)
                return make(argv[2], (size_t)strtoul(argv[3], NULL, 10) << 20, (enum Variant)v);
    }
    if (argc == 3 && strcmp(argv[1], "limit") == 0)
        return limit(argv[2]);
    fprintf(stderr, "usage: gigabyte_tools make FILE MIB [cyrillic|mixed|stray] | limit FILE\n");
    return 2;
}
