#pragma once
// Where a replica document keeps its tree: nodes made in runs inside large regions, so that
// opening a document of 100,000 messages makes a few hundred allocations instead of a dozen per
// message, touches few pages, and closing it frees a few regions. Nothing is given back before
// the document goes: a document only grows, apart from the rare change that is rolled back,
// whose nodes stay unreachable until then. Included only by this folder's files.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace mail::persist::detail {

// Raw memory handed out in order from regions that grow with the document; the large ones ask
// the system for huge pages, which spares a page fault per 4 KB of a large mailbox.
class Regions {
public:
    Regions() = default;
    Regions(const Regions&) = delete;
    Regions& operator=(const Regions&) = delete;
    ~Regions();

    void* take(std::size_t bytes, std::size_t align) {
        auto at = (reinterpret_cast<std::uintptr_t>(at_) + align - 1) & ~(std::uintptr_t{align} - 1);
        if (at_ == nullptr || at + bytes > reinterpret_cast<std::uintptr_t>(end_)) return take_new(bytes, align);
        at_ = reinterpret_cast<char*>(at + bytes);
        return reinterpret_cast<void*>(at);
    }

private:
    void* take_new(std::size_t bytes, std::size_t align);

    struct Region {
        void* base;
        std::size_t size;
        bool mapped;  // else from malloc
    };
    std::vector<Region> regions_;
    char* at_ = nullptr;
    char* end_ = nullptr;
    std::size_t next_size_ = 0;
};

// A large buffer for one use, such as the snapshot while it is read, given back whole when done
// (on huge pages where the system allows). Empty when the memory cannot be had.
class ScratchBytes {
public:
    explicit ScratchBytes(std::size_t size);
    ScratchBytes(const ScratchBytes&) = delete;
    ScratchBytes& operator=(const ScratchBytes&) = delete;
    ~ScratchBytes();
    char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool ok() const { return data_ != nullptr || size_ == 0; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
};

// A node the document's arena owns: it lives as long as the document. Copying it copies the
// address only.
template <typename T>
class Pooled {
public:
    Pooled() = default;
    Pooled(T* node) : node_(node) {}  // NOLINT: stands for the address it holds
    T* get() const { return node_; }
    T* operator->() const { return node_; }
    T& operator*() const { return *node_; }
    explicit operator bool() const { return node_ != nullptr; }
    friend bool operator==(const Pooled& a, const Pooled& b) = default;

private:
    T* node_ = nullptr;
};

// Objects of one type made in runs in the regions, destroyed together with the pool.
template <typename T>
class Pool {
public:
    explicit Pool(Regions& regions) : regions_(regions) {}
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool() {
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (std::size_t b = 0; b < blocks_.size(); ++b) {
                const std::size_t made = b + 1 == blocks_.size() ? used_ : sizes_[b];
                for (std::size_t i = 0; i < made; ++i) blocks_[b][i].~T();
            }
    }

    T* make() {
        if (used_ == size_) {
            size_ = std::min<std::size_t>(size_ ? size_ * 2 : 8, 4096);
            blocks_.push_back(static_cast<T*>(regions_.take(size_ * sizeof(T), alignof(T))));
            sizes_.push_back(size_);
            used_ = 0;
        }
        return ::new (static_cast<void*>(&blocks_.back()[used_++])) T();
    }

private:
    Regions& regions_;
    std::vector<T*> blocks_;
    std::vector<std::size_t> sizes_;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
};

// The instances made at one key, in the order they were made. Almost always one, kept in place.
template <typename T>
class Children {
public:
    class iterator {
    public:
        iterator(const Children* owner, std::size_t at) : owner_(owner), at_(at) {}
        Pooled<T> operator*() const { return (*owner_)[at_]; }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator!=(const iterator& other) const { return at_ != other.at_; }

    private:
        const Children* owner_;
        std::size_t at_;
    };

    std::size_t size() const { return first_ ? 1 + (more_ ? more_->size() : 0) : 0; }
    bool empty() const { return !first_; }
    Pooled<T> operator[](std::size_t at) const { return at == 0 ? first_ : (*more_)[at - 1]; }
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }
    void reserve(std::size_t count) {
        if (count > 1) more().reserve(count - 1);
    }
    void push_back(Pooled<T> node) {
        if (!first_) first_ = node;
        else more().push_back(node);
    }
    // Takes out one instance, keeping the order of the rest.
    void erase(const T* node) {
        if (first_.get() == node) {
            if (!more_ || more_->empty()) {
                first_ = {};
            } else {
                first_ = more_->front();
                more_->erase(more_->begin());
            }
            return;
        }
        if (more_) more_->erase(std::find(more_->begin(), more_->end(), Pooled<T>(const_cast<T*>(node))));
    }

private:
    std::vector<Pooled<T>>& more() {
        if (!more_) more_ = std::make_unique<std::vector<Pooled<T>>>();
        return *more_;
    }

    Pooled<T> first_;
    std::unique_ptr<std::vector<Pooled<T>>> more_;
};

}  // namespace mail::persist::detail
