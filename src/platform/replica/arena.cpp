#include "platform/replica/arena.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "platform/base/fatal.h"

namespace mail::persist::detail {
namespace {

constexpr std::size_t kFirstRegion = 64 * 1024;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

// A region of huge-page size and alignment, so that the kernel may back it with one huge page.
void* map_huge_region() {
    void* mapped = ::mmap(nullptr, 2 * kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(mapped);
    const auto aligned = (base + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
    if (aligned > base) ::munmap(mapped, aligned - base);
    if (const std::uintptr_t tail = base + 2 * kHugePage - (aligned + kHugePage); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + kHugePage), tail);
    ::madvise(reinterpret_cast<void*>(aligned), kHugePage, MADV_HUGEPAGE);  // a hint; refused is fine
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

ScratchBytes::ScratchBytes(std::size_t size) : size_(size) {
    if (size == 0) return;
    if (size > (std::size_t{1} << 40)) return;  // no snapshot is this large; a damaged count is
    mapped_ = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* mapped = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        mapped_ = 0;
        return;
    }
    if (mapped_ >= kHugePage) ::madvise(mapped, mapped_, MADV_HUGEPAGE);
    data_ = static_cast<char*>(mapped);
}

ScratchBytes::~ScratchBytes() {
    if (data_) ::munmap(data_, mapped_);
}

Regions::~Regions() {
    for (const Region& region : regions_) {
        if (region.mapped) ::munmap(region.base, region.size);
        else std::free(region.base);
    }
}

void* Regions::take_new(std::size_t bytes, std::size_t align) {
    const std::size_t size = next_size_ ? std::min(next_size_ * 2, kHugePage) : kFirstRegion;
    // A request too large for a region gets memory of its own, leaving the current region in use.
    if (bytes + align > size / 4) {
        const std::size_t a = std::max(align, alignof(std::max_align_t));
        void* own = std::aligned_alloc(a, (bytes + a - 1) / a * a);
        if (!own) fatal("replica document: out of memory");
        regions_.push_back(Region{own, bytes, false});
        return own;
    }
    next_size_ = size;
    Region region{nullptr, next_size_, false};
    if (next_size_ == kHugePage) {
        region.base = map_huge_region();
        region.mapped = region.base != nullptr;
    }
    if (!region.base) region.base = std::malloc(region.size);
    if (!region.base) fatal("replica document: out of memory");
    regions_.push_back(region);
    at_ = static_cast<char*>(region.base);
    end_ = at_ + region.size;
    return take(bytes, align);
}

}  // namespace mail::persist::detail
