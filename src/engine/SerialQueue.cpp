#include "engine/SerialQueue.h"

#include <utility>

namespace nocturo {

// Touched on the main thread only; the background side holds nothing but a weak reference.
struct SerialQueue::State {
    explicit State(RunLoop& l) : loop(l) {}
    RunLoop& loop;
    std::deque<Work> waiting;
    bool running = false;
};

SerialQueue::SerialQueue(RunLoop& loop) : m_state(std::make_shared<State>(loop)) {}

SerialQueue::~SerialQueue() {
    // A continuation running now (it may destroy its own queue) keeps the state alive; with
    // nothing waiting it starts nothing more.
    m_state->waiting.clear();
}

void SerialQueue::submit(Work work) {
    m_state->waiting.push_back(std::move(work));
    startNext(m_state);
}

bool SerialQueue::busy() const {
    return m_state->running || !m_state->waiting.empty();
}

void SerialQueue::startNext(const std::shared_ptr<State>& state) {
    if (state->running || state->waiting.empty())
        return;
    Work work = std::move(state->waiting.front());
    state->waiting.pop_front();
    state->running = true;
    std::weak_ptr<State> weak = state;
    state->loop.runInBackground([work = std::move(work), weak]() -> std::function<void()> {
        std::function<void()> then = work ? work() : nullptr;
        return [weak, then = std::move(then)] {
            const std::shared_ptr<State> alive = weak.lock();
            if (!alive)
                return;
            alive->running = false;
            if (then)
                then();
            startNext(alive);
        };
    });
}

}  // namespace nocturo
