#pragma once
// The records the replica document is made of, shared by the in-memory state and the log.
// Included only by this folder's .cpp files.
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/base/uuid.h"
#include "platform/replica/document.h"

namespace mail::persist::detail {

inline constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

struct Replica {
    Uuid id;
    mutable std::int64_t row = 0;  // in the file's replica table; 0 until written there
};

// Replicas are interned per document, so the pointer stands for the id.
struct Stamp {
    std::uint64_t counter = 0;
    const Replica* replica = nullptr;  // none only for the zero stamp of the root

    bool is_zero() const { return counter == 0 && replica == nullptr; }
    friend bool operator==(const Stamp& a, const Stamp& b) {
        return a.counter == b.counter && a.replica == b.replica;
    }
    friend bool operator<(const Stamp& a, const Stamp& b) {
        if (a.counter != b.counter) return a.counter < b.counter;
        if (a.replica == b.replica) return false;
        if (!a.replica) return true;
        if (!b.replica) return false;
        return a.replica->id < b.replica->id;
    }
};

inline Stamp max_stamp(const Stamp& a, const Stamp& b) { return a < b ? b : a; }

struct StampHash {
    std::size_t operator()(const Stamp& s) const noexcept {
        return std::hash<std::uint64_t>{}(s.counter * 0x9e3779b97f4a7c15ULL ^
                                          reinterpret_cast<std::uintptr_t>(s.replica));
    }
};

// The text of a scalar in 16 bytes: up to 15 bytes in place, longer ones on the heap. Most texts
// of a mailbox are short (a message's folder), and every map key holds room for one.
class Text {
public:
    Text() { tag() = kSmall; }
    Text(const Text& other) : Text() { assign(other); }
    Text(Text&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.tag() = kSmall;
    }
    Text& operator=(const Text& other) {
        if (this != &other) assign(other);
        return *this;
    }
    Text& operator=(Text&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            other.tag() = kSmall;
        }
        return *this;
    }
    Text& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    ~Text() { release(); }

    void assign(std::string_view text) {
        if (text.size() <= kSmall) {
            char copy[kSmall];  // the text may lie in this one's own heap block
            std::memcpy(copy, text.data(), text.size());
            release();
            std::memcpy(bytes_, copy, text.size());
            tag() = static_cast<unsigned char>(kSmall - text.size());
            return;
        }
        if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("replica text too long");
        char* heap = new char[text.size()];
        std::memcpy(heap, text.data(), text.size());
        const auto size = static_cast<std::uint32_t>(text.size());
        release();
        std::memcpy(bytes_, &heap, sizeof heap);
        std::memcpy(bytes_ + sizeof heap, &size, sizeof size);
        tag() = kHeap;
    }

    bool on_heap() const { return tag() == kHeap; }
    std::size_t size() const {
        if (!on_heap()) return kSmall - tag();
        std::uint32_t size = 0;
        std::memcpy(&size, bytes_ + sizeof(char*), sizeof size);
        return size;
    }
    const char* data() const {
        if (!on_heap()) return bytes_;
        char* heap = nullptr;
        std::memcpy(&heap, bytes_, sizeof heap);
        return heap;
    }
    bool empty() const { return size() == 0; }
    operator std::string_view() const { return {data(), size()}; }  // NOLINT: reads as text
    friend bool operator==(const Text& a, const Text& b) { return std::string_view(a) == std::string_view(b); }

private:
    static constexpr std::size_t kSmall = 15;
    static constexpr unsigned char kHeap = 0xff;
    unsigned char& tag() { return reinterpret_cast<unsigned char&>(bytes_[kSmall]); }
    unsigned char tag() const { return static_cast<unsigned char>(bytes_[kSmall]); }
    void release() {
        if (on_heap()) delete[] data();
        tag() = kSmall;
    }

    char bytes_[16];
};

static_assert(sizeof(Text) == 16);

// A scalar as stored. Absent marks a removal.
struct Value {
    Kind kind = Kind::Absent;
    bool boolean = false;
    std::int64_t integer = 0;
    Text text;

    friend bool operator==(const Value&, const Value&) = default;
};

// The kinds of write; their numbers are stored in the log.
enum class Op : int { Put = 0, MakeMap = 1, MakeList = 2, Insert = 3, Remove = 4 };

// One write as it goes to the log. Put, MakeMap and MakeList name a key of the target map;
// Insert carries a value for the target list; Remove names the removed element in ref.
struct LogRecord {
    Op op = Op::Put;
    Stamp stamp;
    Stamp target;
    std::string_view key;
    const Value* value = nullptr;
    Stamp ref;
};

}  // namespace mail::persist::detail
