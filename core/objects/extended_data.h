// C_XDA and C_TAB: the extended data object and the table.
//
// An extended data object is an integer state with a zero-filled memory block
// of configured size that output functions keep their working state in; the
// object allocates and frees the block and does not interpret it.
//
// A table selects one of a list of data objects: its value is the selected
// index, its data (GetData) the data of that element. Its listeners hear
// CHANGED (3) whenever the selection is set or the selected element changes,
// so a numeric output fed by a table follows whichever element is selected.
//
// Ownership: the RTDB owns both objects. An extended data object owns its
// block; a table owns its element list but not the elements.
//
// Threads: no lock of their own. SetValue runs in the caller's thread (state
// machine runs, output functions, server sessions and, for tables, the
// listener notifications of their elements) under the rules of
// core/model/database_lock.h. The block is used by whoever holds the object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/model/item.h"

namespace rn {

class C_XDA : public CItem {
public:
    explicit C_XDA(const std::string& name);

    // Largest block a configuration may ask for; a larger Size is error 23.
    static constexpr int32_t kMaxBlockSize = 16 * 1024 * 1024;

    // Keyword Size: a zero-filled block of that many bytes (0, negative or
    // missing: none).
    bool ReadConfig(const std::vector<std::string>& lines) override;
    // Ignored when `value` is the current value; otherwise the CItem update,
    // then code 0 and .Val are sent.
    void SetValue(int32_t value) override;
    using CItem::GetAttribute;
    using CItem::SetAttribute;
    // 0/.Val (decimal value) and .Trc.
    bool GetAttribute(int code, std::string& out) override;
    // 0/.Val (the integer is passed to SetValue; non-numbers are refused)
    // and .Trc.
    bool SetAttribute(int code, const std::string& text) override;

    // The block (null when there is none) and its size in bytes.
    uint8_t* GetBlock() { return m_Block.get(); }
    int32_t GetBlockSize() const { return m_BlockSize; }

private:
    int32_t m_BlockSize = 0;
    std::unique_ptr<uint8_t[]> m_Block;  // m_BlockSize bytes, or null
};

class C_TAB : public CItem {
public:
    explicit C_TAB(const std::string& name);

    // One element per attribute entry, in order: the entry's third token is
    // the element's name. No entries, or an entry of fewer than three
    // tokens (error 20), rejects the table.
    bool ReadConfig(const std::vector<std::string>& lines) override;
    // Resolves the elements and listens to each one's CHANGED; warning 13
    // for an element that cannot be found.
    void Link() override;
    // n >= 0 selects element n; n < 0 reports that element ~n changed.
    void SetValue(int32_t value) override;
    // The data of the selected element (acknowledging its CHANGED); the
    // shared default of CItem when the index is outside the list or the
    // element is missing.
    const CValue& GetData() override;
    using CItem::GetAttribute;
    using CItem::SetAttribute;
    bool GetAttribute(int code, std::string& out) override;
    bool SetAttribute(int code, const std::string& text) override;

    int ElementCount() const { return static_cast<int>(m_Elements.size()); }
    // Element i after Link (null when it was not found or i is outside).
    CItem* Element(int i) const;

private:
    struct Entry {
        std::string Name;         // until Link
        CItem* Object = nullptr;  // not owned
    };
    std::vector<Entry> m_Elements;
};

}  // namespace rn
