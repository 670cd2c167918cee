#include "api/SdkChain.h"

#include <cstdlib>

#include "platform/Time.h"
#include "sdk/Korvel.h"

namespace korvel {
using platform::CsLock;

CSdkChain& sdk_chain() {
    static CSdkChain chain;
    return chain;
}

CSdkChain::~CSdkChain() {
    // At unload the entries go; objects that were never released stay open, as they always
    // have (their destruction could wait on threads that no longer run).
    while (CSDKDATA* head = this->head()) {
        (void)head->owner.release();
        remove_head();
    }
}

int32_t CSdkChain::add(std::unique_ptr<CKorvel> object) {
    CsLock guard(lock_);
    // The original formula can repeat a value or give 0; retry until it is fresh and non-zero.
    uint32_t salt = 0;
    int32_t handle = 0;
    for (;;) {
        const uint32_t value = platform::tick_ms() + static_cast<uint32_t>(std::rand()) +
                               static_cast<uint32_t>(count()) + salt++;
        handle = static_cast<int32_t>(value);
        if (handle != 0 &&
            !find_rotating([handle](const CSDKDATA& e) { return e.handle == handle; }))
            break;
    }
    auto latch = std::make_shared<ReleaseLatch>();
    CSDKDATA entry;
    entry.handle = handle;
    entry.object = std::shared_ptr<CKorvel>(object.get(), [latch](CKorvel*) { latch->open(); });
    entry.owner = std::move(object);
    entry.latch = std::move(latch);
    insert(std::move(entry));
    return handle;
}

std::shared_ptr<CKorvel> CSdkChain::lookup(int32_t handle) {
    CsLock guard(lock_);
    CSDKDATA* entry = find_rotating([handle](const CSDKDATA& e) { return e.handle == handle; });
    return entry ? entry->object : nullptr;
}

bool CSdkChain::release(int32_t handle) {
    std::unique_ptr<CKorvel> owner;
    std::shared_ptr<ReleaseLatch> latch;
    {
        CsLock guard(lock_);
        CSDKDATA* entry = find_rotating([handle](const CSDKDATA& e) { return e.handle == handle; });
        if (!entry)
            return false;
        owner = std::move(entry->owner);
        latch = std::move(entry->latch);
        entry->object.reset(); // our own reference: the latch opens with the last caller's
        remove_head();
    }
    // Outside the registry lock, so other handles' calls go on while this object winds down.
    if (latch)
        latch->wait();
    owner.reset();
    return true;
}

} // namespace korvel
