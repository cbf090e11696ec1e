// Stand-ins for the operand kinds the output-function tests need whose own
// classes are not part of this test binary: a unit with a channel list, an
// extended data object with a block, a switchpoint and outputs that record
// what they were given, and data objects posing under another type code.
// Test-only; each object is used under the tests' own synchronisation.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/objects/data.h"
#include "core/objects/function_table.h"

namespace rn::testing {

class CTestUnit : public CItem {
public:
    CTestUnit(const std::string& name, std::vector<CItem*> channels)
        : CItem(name), m_Channels(std::move(channels)) {
        m_Type = kTypeUNIT;
    }
    int GetItemCount() override { return static_cast<int>(m_Channels.size()); }
    CItem* GetItemAt(int index) override {
        return index >= 1 && index <= GetItemCount() ? m_Channels[index - 1] : nullptr;
    }
    const std::vector<CItem*>* GetItemList() override { return &m_Channels; }

private:
    std::vector<CItem*> m_Channels;
};

class CTestBlock : public CItem {
public:
    CTestBlock(const std::string& name, int size) : CItem(name), m_Block(size) { m_Type = kTypeXDA; }
    std::vector<std::byte> m_Block;
    std::atomic<int> m_Sets{0};
    void SetValue(int32_t value) override {
        ++m_Sets;
        CItem::SetValue(value);
    }
    static DataBlock Access(CItem* item) {
        auto* block = dynamic_cast<CTestBlock*>(item);
        if (block == nullptr || block->m_Block.empty()) return {};
        return {block->m_Block.data(), static_cast<int>(block->m_Block.size())};
    }
};

// Records every value it is given (a digital output, a switchpoint).
class CRecorder : public CItem {
public:
    CRecorder(const std::string& name, int type) : CItem(name) { m_Type = type; }
    void SetValue(int32_t value) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Values.push_back(value);
    }
    bool SetAttribute(int code, const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (code == kAttrLiL) m_Low = text;
        else if (code == kAttrLiH) m_High = text;
        else return false;
        return true;
    }
    bool GetAttribute(int code, std::string& out) override {
        out = m_Raw;
        return code == kAttrRaw;
    }
    std::vector<int32_t> Values() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Values;
    }
    std::string Low() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Low;
    }
    std::string High() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_High;
    }
    std::string m_Raw = "0";  // the .Raw text of a numeric output; set before use

private:
    std::mutex m_Mutex;  // guards the records below
    std::vector<int32_t> m_Values;
    std::string m_Low, m_High;
};

// A data object under any type code (parameter, numeric input, data).
class CTestData : public C_DAT {
public:
    CTestData(const std::string& name, int type, const std::string& format, const std::string& text)
        : C_DAT(name) {
        m_Type = type;
        m_Data.SetFormat(format);
        SetDataFromText(text);
    }
    std::string Text() const {
        std::string text;
        PeekData().ToText(text);
        return text;
    }
};

}  // namespace rn::testing
