// CServer: anything that subscribes to attribute changes of RTDB objects.
//
// Objects call Notify from the thread that changed them (which may be the
// plant's time base), while holding the object's subscriber-table mutex, so
// Notify must only queue the change and return: it must never wait for a
// client. Notify may throw to tell the object to drop this subscriber.
#pragma once

namespace rn {

class CItem;

class CServer {
public:
    virtual ~CServer() = default;
    virtual void Notify(CItem* item, int code) = 0;
};

}  // namespace rn
