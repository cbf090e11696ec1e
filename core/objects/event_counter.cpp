/*
 * Reads the event counter's configuration and connects it to its input object at link time.
 * ReadConfig stores the input's name and the up value. Link must come after it: it resolves that
 * name in the RTDB and registers the counter as a listener of the input with command
 * kCmdIncCounter, so the input's own notifications drive the counting.
 */
#include "core/objects/event_counter.h"

#include "core/files/config_reader.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"

namespace rn {

C_ECNT::C_ECNT(const std::string& name) : C_CNT(name) { m_Type = kTypeECNT; }

bool C_ECNT::ReadConfig(const std::vector<std::string>& lines) {
    // These indexes follow the order of the keyword list passed to ReadQuotedAttributes;
    // reordering one without the other would hand each value to the wrong keyword.
    enum { kConst, kInput, kUpValue };
    return ReadQuotedAttributes(m_Name, lines, {"Const", "Input", "UpValue"},
                          [&](size_t index, const std::string& value, bool quoted) {
                              switch (index) {
                                  case kConst:
                                      TakeConst(value, quoted);
                                      return true;
                                  case kInput: m_InputName = value; return true;
                                  default:
                                      // UpValue must be unquoted; quoted text is error 23 and
                                      // fails the whole configuration, while unquoted text keeps
                                      // only its leading integer.
                                      if (quoted) {
                                          LogMessage('E', 23, "UpValue", m_Name);
                                          return false;
                                      }
                                      m_UpValue = LeadingInteger(value);
                                      return true;
                              }
                          });
}

void C_ECNT::Link() {
    C_CNT::Link();
    if (!m_InputName) return;
    // The name is consumed before the lookup, so a second Link adds no second listener, and a name
    // that is not found logs warning 6 only once.
    const std::string name = *m_InputName;
    m_InputName.reset();
    CItem* input = Services().Rtdb ? Services().Rtdb->Find(name) : nullptr;
    if (input == nullptr) {
        LogMessage('W', 6, name, m_Name);
        return;
    }
    m_InputObject = input;
    input->AddListener(this, m_UpValue, kCmdIncCounter);
}

}  // namespace rn
