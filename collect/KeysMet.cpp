/*
 * An open-addressing table with linear probing, where meet() both looks up and inserts. Each slot
 * holds a tag above its state byte, so comparisons mask the low byte off. Growing comes before
 * probing, which leaves a free slot to end the search and keeps the returned Entry's pointer
 * valid.
 */
#include "collect/KeysMet.h"

#include <utility>

namespace qv::collect {

std::uint64_t KeysMet::tagOf(std::uint64_t hash) noexcept
{
    const std::uint64_t tag = hash & ~std::uint64_t{0xFF};
    return tag ? tag : std::uint64_t{0x100}; // a taken slot is never 0
}

std::size_t KeysMet::home(std::uint64_t tag) const noexcept
{
    return static_cast<std::size_t>((tag * 0x9E3779B97F4A7C15ULL) >> (64 - bits_));
}

void KeysMet::grow()
{
    std::vector<std::uint64_t> old = std::move(slots_);
    bits_ = bits_ ? bits_ + 1 : 10;
    slots_.assign(std::size_t{1} << bits_, 0);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint64_t slot : old) {
        if (!slot)
            continue;
        std::size_t i = home(slot & ~std::uint64_t{0xFF});
        while (slots_[i])
            i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

KeysMet::Entry KeysMet::meet(std::uint64_t hash)
{
    // An empty table grows here too (4 > 0), so home() never shifts by 64. 1024 slots double at
    // the 769th key (3076 > 3072).
    if ((used_ + 1) * 4 > slots_.size() * 3)
        grow();
    const std::uint64_t tag = tagOf(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(tag);; i = (i + 1) & mask) {
        if (!slots_[i]) {
            slots_[i] = tag;
            ++used_;
            return Entry(&slots_[i], false);
        }
        if ((slots_[i] & ~std::uint64_t{0xFF}) == tag)
            return Entry(&slots_[i], true);
    }
}

} // namespace qv::collect
