#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::collect {

// The keys a stage has met, by the hash of each (its top 56 bits), each with a byte of state
// for the caller: one 8-byte slot a hash, in a table kept between three eighths and three
// quarters full (8 to 22 bytes a key met). Keys whose hashes are equal, or alike in their top
// 56 bits, are one entry here: a caller that must tell them apart keeps the keys themselves.
class KeysMet {
public:
    // The entry of a hash met: whether it was met before, and its state byte (0 when new).
    // It stays valid until the next meet().
    class Entry {
    public:
        bool metBefore() const noexcept { return before_; }
        std::uint8_t state() const noexcept { return static_cast<std::uint8_t>(*slot_ & 0xFF); }
        void setState(std::uint8_t state) noexcept { *slot_ = (*slot_ & ~std::uint64_t{0xFF}) | state; }

    private:
        friend class KeysMet;
        Entry(std::uint64_t* slot, bool before) : slot_(slot), before_(before) {}
        std::uint64_t* slot_;
        bool before_;
    };

    // Records the hash, when new with state 0.
    Entry meet(std::uint64_t hash);

private:
    static std::uint64_t tagOf(std::uint64_t hash) noexcept;
    std::size_t home(std::uint64_t tag) const noexcept;
    void grow();

    std::vector<std::uint64_t> slots_; // 0: free; else the tag and the state byte
    std::size_t used_ = 0;
    int bits_ = 0;
};

} // namespace qv::collect
