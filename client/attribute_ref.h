// One attribute of one object, as the client programs name it on their
// command lines and in the RTDB client's events: "Motor.Val" (the object's
// name may itself contain dots; the attribute is what follows the last one).
// A plain value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rn::client {

struct CAttributeRef {
    std::string m_Object;
    int32_t m_Attribute = 0;

    std::string QualifiedName() const;
    bool operator<(const CAttributeRef& other) const;
    bool operator==(const CAttributeRef& other) const = default;
};
// False when there is no dot, the object part is empty or too long for the
// protocol, or the attribute is not a code text of 1..33 ("Val" ... "Ter").
bool ParseAttributeRef(std::string_view text, CAttributeRef& out);

}  // namespace rn::client
