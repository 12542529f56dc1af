// Every block of the heap is wiped as it is freed, in this program and in every library it uses
// (the toolkit's rows and layouts, its accessible text, the input method's strings, the shaper's
// buffers): a document's text, its typed edits and its passphrase leave no copy in freed memory
// once the document is gone. The allocator itself is glibc's; only free and realloc pass here.
#include <cstddef>
#include <cstring>

#include <malloc.h>

extern "C" {
// Pulled into every program that links the core (see its link options).
int qv_wipe_freed = 1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_NO_WIPE_FREED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define QV_NO_WIPE_FREED 1
#endif
#endif

#if !defined(QV_NO_WIPE_FREED) && defined(__GLIBC__)

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace {

// A block glibc mapped on its own (large ones) is unmapped by free and moved by mremap: its
// pages leave the process, nothing to wipe. The flag is bit 1 of the size word before it.
bool Mapped(void* p) {
    return (reinterpret_cast<const size_t*>(p)[-1] & 2) != 0;
}

void Wipe(void* p, size_t n) {
    ::explicit_bzero(p, n);
}

} // namespace

extern "C" void free(void* p) {
    if (!p)
        return;
    if (!Mapped(p))
        Wipe(p, ::malloc_usable_size(p));
    __libc_free(p);
}

// Never moves a block without wiping where it was.
extern "C" void* realloc(void* p, size_t size) {
    if (!p)
        return __libc_malloc(size);
    if (size == 0) {
        free(p);
        return nullptr;
    }
    if (Mapped(p))
        return __libc_realloc(p, size);
    const size_t have = ::malloc_usable_size(p);
    if (size <= have && (have < 65536 || size >= have / 2))
        return p; // fits where it is
    void* q = __libc_malloc(size);
    if (!q)
        return nullptr;
    std::memcpy(q, p, size < have ? size : have);
    free(p);
    return q;
}

#endif
