// C_ECNT: the event counter, a counter whose increments come from another
// object. Link registers it as a listener of its input object: each time that
// object's value becomes the up value, the event counter gets the command
// IncCounter, which counts while it runs (and in OVER and OVERSTOP).
//
// The input object is not owned. Without "Input" the event counter has no
// input and never counts; without "UpValue" the up value is 0.
//
// Threads: as C_CNT; the increments run in the thread that changes the input.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/objects/counter.h"

namespace rn {

class C_ECNT : public C_CNT {
public:
    explicit C_ECNT(const std::string& name);

    bool ReadConfig(const std::vector<std::string>& lines) override;
    void Link() override;

    int32_t UpValue() const { return m_UpValue; }
    CItem* InputObject() const { return m_InputObject; }

private:
    int32_t m_UpValue = 0;
    std::optional<std::string> m_InputName;  // until Link has resolved it
    CItem* m_InputObject = nullptr;          // not owned
};

}  // namespace rn
