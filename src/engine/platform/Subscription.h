// A registration that lasts as long as its object: destroying it stops the deliveries.
#pragma once

namespace nocturo {

class Subscription {
public:
    virtual ~Subscription() = default;
};

}  // namespace nocturo
