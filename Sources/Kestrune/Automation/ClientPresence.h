#pragma once
// Whether the client that sent a request is still connected. The server marks it gone when the
// peer hangs up; an action that waits (an approval, an idle wait, a merge confirmation) checks it
// and ends instead of holding on for nobody.
#include <atomic>
#include <memory>

namespace kestrune {

class ClientPresence {
public:
    bool isGone() const { return gone_->load(std::memory_order_acquire); }
    void markGone() const { gone_->store(true, std::memory_order_release); }

private:
    std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace kestrune
