// CFx3Api: the primary base of the transport. It holds what ties a transport object to the
// device table (the mapped shared region, the selected index, the interface class) and the
// error of the last failed bulk issue; its only virtual operation is the destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/Guid.h"
#include "platform/SharedRegion.h"

namespace korvel {

class CFx3Api {
public:
    virtual ~CFx3Api() = default; // slot 0
    CFx3Api(const CFx3Api&) = delete;
    CFx3Api& operator=(const CFx3Api&) = delete;

protected:
    CFx3Api() = default;

    std::unique_ptr<platform::SharedRegion> region_;
    std::atomic<int32_t> deviceIndex_{0};
    platform::Guid interfaceGuid_{};
    std::atomic<uint32_t> lastIoError_{0};
};

} // namespace korvel
