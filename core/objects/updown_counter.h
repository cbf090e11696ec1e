// C_UDC: the up/down counter, data of type "long" that counts the commands
// Clear (1), Up (2) and Down (3). Commands come through SetValue: from state
// machines, from clients writing .Val, or from up to three input objects
// whose value reaching a configured number sends the matching command.
//
// Ownership: input names are owned until Link drops them; the input objects
// are not owned.
//
// Threads: as C_DAT.
#pragma once

#include <string>
#include <vector>

#include "core/objects/data.h"

namespace rn {

enum UdcCommand : int32_t { kUdcClear = 1, kUdcUp = 2, kUdcDown = 3 };

class C_UDC : public C_DAT {
public:
    explicit C_UDC(const std::string& name);
    ~C_UDC() override;

    // Keywords "Unit", "UpInput", "UpValue", "DownInput", "DownValue",
    // "ClearInput", "ClearValue".
    bool ReadConfig(const std::vector<std::string>& lines) override;
    // Registers the counter as listener of its inputs; names not found are
    // ignored.
    void Link() override;
    // Clear, Up, Down (32-bit wrap-around), each marking CHANGED; other
    // numbers are ignored.
    void SetValue(int32_t value) override;
    using C_DAT::SetAttribute;
    // A write of .Val (or 0) is a command; the rest as C_DAT.
    bool SetAttribute(int code, const std::string& text) override;

    CItem* UpInput() const { return m_UpInput; }
    CItem* DownInput() const { return m_DownInput; }
    CItem* ClearInput() const { return m_ClearInput; }

private:
    std::string m_UpName;
    std::string m_DownName;
    std::string m_ClearName;
    CItem* m_UpInput = nullptr;     // not owned
    CItem* m_DownInput = nullptr;   // not owned
    CItem* m_ClearInput = nullptr;  // not owned
    int32_t m_UpValue = 0;
    int32_t m_DownValue = 0;
    int32_t m_ClearValue = 0;
};

}  // namespace rn
