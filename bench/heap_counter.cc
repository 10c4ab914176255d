/*
 * Replaces malloc and its family with wrappers that forward to glibc's __libc_ entry points and
 * keep a running total of the usable sizes of live blocks, plus a high-water mark. bench::heap
 * reads both totals.
 */
#include "bench/heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<size_t> current{0};
std::atomic<size_t> highest{0};

void grew(void* block) {
  if (!block) return;
  // fetch_add returns the total before the add, so the size is added again to get the new total.
  const size_t now = current.fetch_add(malloc_usable_size(block), std::memory_order_relaxed) + malloc_usable_size(block);
  size_t seen = highest.load(std::memory_order_relaxed);
  // Raises the peak only while the new total is larger; a failed exchange reloads seen, so a
  // racing thread's higher peak stays.
  while (now > seen && !highest.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void shrank(void* block) {
  if (block) current.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
}

}  // namespace

namespace bench::heap {
size_t inUse() { return current.load(); }
size_t peak() { return highest.load(); }
void resetPeak() { highest.store(current.load()); }
}  // namespace bench::heap

extern "C" {

void* malloc(size_t size) {
  void* block = __libc_malloc(size);
  grew(block);
  return block;
}

void* calloc(size_t count, size_t size) {
  void* block = __libc_calloc(count, size);
  grew(block);
  return block;
}

void* realloc(void* old, size_t size) {
  // Read before the call, because realloc may free the old block.
  const size_t before = old ? malloc_usable_size(old) : 0;
  void* block = __libc_realloc(old, size);
  // A zero-size realloc may free the old block and return null, so its bytes are still taken off.
  if (block || size == 0) current.fetch_sub(before, std::memory_order_relaxed);
  else return nullptr;  // failed: the old block stays, counted as it was
  grew(block);
  return block;
}

void free(void* block) {
  shrank(block);
  __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
  void* block = __libc_memalign(alignment, size);
  grew(block);
  return block;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  // Rejects, for example, 24: it is a multiple of 8, but 24 & 23 is 16, so it is not a power of
  // two.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = memalign(alignment, size);
  if (!block && size) return ENOMEM;
  *out = block;
  return 0;
}

}  // extern "C"
