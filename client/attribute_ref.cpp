/*
 * Parses and prints "object.attribute" references: ParseAttributeRef maps the suffix after the
 * last dot to a code and checks the object part with the protocol's CheckName. QualifiedName joins
 * the two back together, and operator< orders by object and then by attribute, so references can
 * key sorted containers.
 */
#include "client/attribute_ref.h"

#include <tuple>

#include "net/rtdb_protocol.h"

namespace rn::client {

std::string CAttributeRef::QualifiedName() const {
    return m_Object + std::string(rtdb::AttributeCodeText(m_Attribute));
}

bool CAttributeRef::operator<(const CAttributeRef& other) const {
    return std::tie(m_Object, m_Attribute) < std::tie(other.m_Object, other.m_Attribute);
}

bool ParseAttributeRef(std::string_view text, CAttributeRef& out) {
    // rfind keeps any earlier dots with the object name; a leading dot leaves no object, so it
    // fails.
    const std::size_t dot = text.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const int32_t attribute = rtdb::AttributeCodeOfText(text.substr(dot + 1));
    if (attribute < 1 || attribute > rtdb::kMaxAttribute) return false;
    const std::string_view object = text.substr(0, dot);
    if (rtdb::CheckName(object) != rtdb::ResultOk) return false;
    out.m_Object = std::string(object);
    out.m_Attribute = attribute;
    return true;
}

}  // namespace rn::client
