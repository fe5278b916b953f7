// Background work that must not overlap: a queue whose items run away from the main thread one
// at a time, in the order they were submitted, each continuation back on the main thread before
// the next item starts. The agents model runs every edit of an agent's files through one, so two
// edits of the same file never race and lose what the other wrote.
//
//   SerialQueue edits(loop);
//   edits.submit([connector] {
//       auto done = connector.connect(Agent::codex);             // away from the main thread
//       return std::function<void()>([this, done] { show(done); });   // then on the main one
//   });
//   edits.submit(...);   // starts only after the continuation above has run
//
// The owner of the queue owns what is pending: destroying the queue drops the items not yet
// started and the continuation of the one running, so no continuation reaches an owner that is
// gone. An item already running finishes on what it captured (its own copies). The queue works
// over any `RunLoop`, so the Qt loop and the fake keep the same promise; it must not outlive
// its loop.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "engine/platform/RunLoop.h"

namespace nocturo {

class SerialQueue final {
public:
    // Work that runs away from the main thread and gives the continuation (or nothing) to run
    // on the main thread afterwards.
    using Work = std::function<std::function<void()>()>;

    explicit SerialQueue(RunLoop& loop);
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;
    // Drops the items not started and the continuation of the running one.
    ~SerialQueue();

    // Queues `work` behind every item submitted before it. Main thread only.
    void submit(Work work);

    // Whether an item is running or waiting (its continuation not yet run).
    [[nodiscard]] bool busy() const;

private:
    struct State;
    // Starts the first waiting item unless one is running.
    static void startNext(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
};

}  // namespace nocturo
