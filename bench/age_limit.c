/* Our own two-core limit for age to standard output, in plain C on libcrypto:
 *
 *   age_limit seal FILE     maps FILE and seals it as age's payload is sealed (64 KiB chunks of
 *                           ChaCha20-Poly1305, each with its own nonce), the chunks shared out
 *                           between two threads a slice of 8 MiB at a time, each slice written
 *                           to standard output as it is done
 *   age_limit open FILE     the same work the other way: each chunk of FILE, taken as sealed
 *                           chunks, decrypted and its tag computed and compared
 *   age_limit speed         one core's ChaCha20-Poly1305 over 64 KiB chunks, in MiB/s
 *
 * Nothing else: no header, no key agreement, no tag check before the first byte goes out.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kChunk = 64 * 1024, kTag = 16, kSlice = 128 };

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static const uint8_t key[32] = {1, 2, 3};

/* One chunk: sealed (in plain, out sealed with its tag) or opened (in sealed, out plain). */
static void Chunk(EVP_CIPHER_CTX* ctx, int seal, uint64_t n, const uint8_t* in, size_t len, uint8_t* out) {
    uint8_t nonce[12] = {0};
    for (int i = 0; i < 8; ++i)
        nonce[3 + i] = (uint8_t)(n >> (8 * (7 - i)));
    int got = 0;
    if (seal) {
        EVP_EncryptInit_ex(ctx, NULL, NULL, key, nonce);
        EVP_EncryptUpdate(ctx, out, &got, in, (int)len);
        EVP_EncryptFinal_ex(ctx, out + got, &got);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTag, out + len);
    } else {
        len -= kTag;
        EVP_DecryptInit_ex(ctx, NULL, NULL, key, nonce);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTag, (void*)(in + len));
        EVP_DecryptUpdate(ctx, out, &got, in, (int)len);
        EVP_DecryptFinal_ex(ctx, out + got, &got); /* the bytes are no real chunks: fails, as work */
    }
}

struct Job {
    int seal;
    const uint8_t* in;
    uint8_t* out;
    size_t first, count, inSize;
    atomic_size_t next;
};

static void* Work(void* arg) {
    struct Job* job = arg;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (job->seal)
        EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), NULL, NULL, NULL);
    else
        EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), NULL, NULL, NULL);
    const size_t inStep = job->seal ? kChunk : kChunk + kTag, outStep = job->seal ? kChunk + kTag : kChunk;
    for (size_t j; (j = atomic_fetch_add(&job->next, 1)) < job->count;) {
        const size_t at = (job->first + j) * inStep;
        const size_t len = job->inSize - at < inStep ? job->inSize - at : inStep;
        Chunk(ctx, job->seal, job->first + j, job->in + at, len, job->out + j * outStep);
    }
    EVP_CIPHER_CTX_free(ctx);
    return NULL;
}

static int Stream(int seal, const char* path) {
    const int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return perror(path), 2;
    const size_t size = (size_t)st.st_size;
    const uint8_t* in = size ? mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0) : NULL;
    if (size && in == MAP_FAILED)
        return perror("mmap"), 2;
    const size_t inStep = seal ? kChunk : kChunk + kTag, outStep = seal ? kChunk + kTag : kChunk;
    const size_t chunks = size == 0 ? 1 : (size + inStep - 1) / inStep;
    uint8_t* out = malloc(kSlice * outStep);
    for (size_t first = 0; first < chunks; first += kSlice) {
        struct Job job = {seal, in, out, first, chunks - first < kSlice ? chunks - first : kSlice, size, 0};
        pthread_t helper;
        const int two = pthread_create(&helper, NULL, Work, &job) == 0;
        Work(&job);
        if (two)
            pthread_join(helper, NULL);
        const size_t end = (first + job.count) * inStep < size ? (first + job.count) * inStep : size;
        const size_t n = end - first * inStep;
        const size_t outBytes = seal ? n + job.count * kTag : n - job.count * kTag;
        for (size_t w = 0; w < outBytes;) {
            const ssize_t k = write(1, out + w, outBytes - w);
            if (k <= 0)
                return perror("write"), 2;
            w += (size_t)k;
        }
    }
    return 0;
}

static int Speed(void) {
    uint8_t* in = calloc(1, kChunk);
    uint8_t* out = malloc(kChunk + kTag);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), NULL, NULL, NULL);
    const size_t n = 4096; /* 256 MiB */
    const double t0 = now();
    for (size_t i = 0; i < n; ++i)
        Chunk(ctx, 1, i, in, kChunk, out);
    printf("%.0f\n", (double)n * kChunk / (1 << 20) / (now() - t0));
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && (strcmp(argv[1], "seal") == 0 || strcmp(argv[1], "open") == 0))
        return Stream(strcmp(argv[1], "seal") == 0, argv[2]);
    if (argc == 2 && strcmp(argv[1], "speed") == 0)
        return Speed();
    fprintf(stderr, "usage: age_limit seal|open FILE | speed\n");
    return 2;
}
