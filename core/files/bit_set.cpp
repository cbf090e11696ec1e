/*
 * Implements the CBitSet members that work on whole 16-bit words: clearing, testing for empty,
 * masking out another set, forward search, and the text form, which walks the set bits with
 * NextSet.
 */
#include "core/files/bit_set.h"

#include <algorithm>

namespace rn {

CBitSet::CBitSet(int highest) : m_Highest(std::clamp(highest, 0, 0xFFFF)) {
    // Once M is clamped, M / 16 + 1 words cover bits 0 to M: M = 20 gives two words, and M = 0
    // gives one.
    m_Words.assign(static_cast<size_t>(m_Highest / 16 + 1), 0);
}

void CBitSet::ClearAll() { std::fill(m_Words.begin(), m_Words.end(), 0); }

bool CBitSet::IsEmpty() const {
    return std::all_of(m_Words.begin(), m_Words.end(), [](std::uint16_t w) { return w == 0; });
}

void CBitSet::ClearBits(const CBitSet& other) {
    const size_t n = std::min(m_Words.size(), other.m_Words.size());
    for (size_t w = 0; w < n; ++w) m_Words[w] &= static_cast<std::uint16_t>(~other.m_Words[w]);
}

int CBitSet::NextSet(int from) const {
    for (int i = std::max(from, 0); i <= m_Highest; ++i) {
        const std::uint16_t word = m_Words[static_cast<size_t>(i / 16)];
        // A word can only be skipped from its first bit: i += 15 plus the loop's ++i lands on bit
        // 0 of the next word.
        if (word == 0 && i % 16 == 0) {
            i += 15;  // skip an empty word at once
            continue;
        }
        if ((word >> (i % 16)) & 1u) return i;
    }
    return -1;
}

std::string CBitSet::ToString() const {
    std::string text = "{";
    bool first = true;
    for (int i = NextSet(0); i >= 0 && i < m_Highest; i = NextSet(i + 1)) {
        if (!first) text += ',';
        text += std::to_string(i);
        first = false;
    }
    text += '}';
    return text;
}

}  // namespace rn
