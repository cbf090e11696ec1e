// C_UNIT: the I/O unit object, the configuration's description of one piece
// of I/O hardware: its kind, communication port, physical address and the
// ordered list of objects (digital and numeric inputs and outputs) on its
// channels. The unit does no I/O itself: an I/O handler (CIO_Handler)
// attaches to it, takes its channel list and serves the channel objects; an
// output function may use the channel list as its operands.
//
// Ownership: the RTDB owns the unit. Channel objects and the attached handler
// are not owned; the host that creates a handler clears the unit's reference
// (SetHandler(nullptr), done by the handler's destructor) before deleting it.
//
// Threads: filled while loading and linking (loading thread), read-only
// afterwards. The handler reference is atomic: the host attaches handlers on
// its own thread while OnObservedChange may run in whatever thread changed
// an observed object.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/model/item.h"

namespace rn {

class CIO_Handler;

class C_UNIT : public CItem {
public:
    explicit C_UNIT(const std::string& name);

    // Keywords Type, CommPort and PhysAddr in any order, PhysAddr ending the
    // keyword part; every later entry names the next channel's object.
    bool ReadConfig(const std::vector<std::string>& lines) override;
    // Resolves the channel names; warning 19 for each channel without object.
    void Link() override;
    // The channel objects in channel order (index 0 is channel 1); null
    // entries for names that were not found.
    const std::vector<CItem*>* GetItemList() override;
    // The kind text (Type).
    std::string GetKindName(std::string& out) override;
    using CItem::GetAttribute;
    // .AIL, .Typ, .PAd, .Com; nothing else is answered, nothing is writable.
    bool GetAttribute(int code, std::string& out) override;
    int GetItemCount() override;
    // The keyword of channel `index` (1 to count) as written in the
    // configuration ("Channel" in most files); empty outside. The reader
    // does not check it; a handler may give it a meaning of its own.
    std::string ChannelKeyword(int index) const;
    // Channel `index` (1 to count); null outside or when unresolved.
    CItem* GetItemAt(int index) override;
    // Forwarded to the attached handler, if any.
    void OnObservedChange(CItem* source, int reason) override;

    const std::string& Kind() const { return m_Kind; }
    const std::string& CommPort() const { return m_CommPort; }
    int32_t PhysAddr() const { return m_PhysAddr; }
    CIO_Handler* Handler() const { return m_Handler.load(std::memory_order_acquire); }
    // Called by a handler when it attaches (and with null when it goes).
    void SetHandler(CIO_Handler* handler) { m_Handler.store(handler, std::memory_order_release); }

private:
    std::vector<std::string> m_ChannelNames;  // until Link
    std::vector<CItem*> m_Channels;           // not owned; sized by ReadConfig
    std::vector<std::string> m_ChannelKeywords;  // one per channel, as written
    std::string m_Kind;
    std::string m_CommPort = "None";
    int32_t m_PhysAddr = 0;
    std::atomic<CIO_Handler*> m_Handler{nullptr};  // not owned
};

}  // namespace rn
