// CBitSet: a set of bits 0 to a highest index M, kept in 16-bit words (bit i
// in word i / 16 at position i % 16). It is the virtual input of a state
// machine, the initial virtual input of a VFSM type and the condition masks
// of a type's compiled programs.
//
// M is fixed at construction. A CBitSet is a plain value: copies are
// independent. It has no lock; a set shared between threads is guarded by
// its owner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rn {

class CBitSet {
public:
    // Bits 0 to `highest`; a value outside 0..65535 is clamped into it.
    explicit CBitSet(int highest = 0);

    int Highest() const { return m_Highest; }

    // Both succeed whenever 0 <= i <= M, whether the bit changed or not;
    // outside that range nothing changes and the result is false.
    bool Set(int i) {
        if (i < 0 || i > m_Highest) return false;
        m_Words[static_cast<size_t>(i / 16)] |= static_cast<std::uint16_t>(1u << (i % 16));
        return true;
    }
    bool Clear(int i) {
        if (i < 0 || i > m_Highest) return false;
        m_Words[static_cast<size_t>(i / 16)] &= static_cast<std::uint16_t>(~(1u << (i % 16)));
        return true;
    }
    bool Test(int i) const {
        if (i < 0 || i > m_Highest) return false;
        return (m_Words[static_cast<size_t>(i / 16)] >> (i % 16)) & 1u;
    }

    void ClearAll();
    bool IsEmpty() const;

    // Copies as many words as both sets have; bits of this set above its M
    // stay clear, words beyond the other set's size keep their bits.
    void CopyFrom(const CBitSet& other) {
        const size_t n = m_Words.size() < other.m_Words.size() ? m_Words.size() : other.m_Words.size();
        for (size_t w = 0; w < n; ++w) m_Words[w] = other.m_Words[w];
        // The other set may be longer within the last word: never hold bits above M.
        const int spare = 15 - m_Highest % 16;
        m_Words.back() &= static_cast<std::uint16_t>(0xFFFFu >> spare);
    }
    // Clears every bit that is set in `other`.
    void ClearBits(const CBitSet& other);
    // True when every bit set in `other` is set here (bits beyond this set's
    // M count as clear, so such a bit in `other` makes the result false).
    bool Contains(const CBitSet& other) const {
        for (size_t w = 0; w < other.m_Words.size(); ++w) {
            const std::uint16_t mine = w < m_Words.size() ? m_Words[w] : 0;
            if ((other.m_Words[w] & ~mine) != 0) return false;
        }
        return true;
    }

    // The first set bit at index `from` or above, -1 when there is none.
    int NextSet(int from) const;

    // "{" + indexes of the set bits 0 to M-1, ascending, joined by "," + "}".
    std::string ToString() const;

    bool operator==(const CBitSet& other) const = default;

private:
    int m_Highest;
    std::vector<std::uint16_t> m_Words;
};

}  // namespace rn
