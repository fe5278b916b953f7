/*
 * Runs timers, posted work and background work on the caller's thread against a clock that moves
 * only when told. `advanceTo` empties the queues, fires one timer, then empties the queues again,
 * so work posted by a timer runs before the next timer and sees the same time. The clock and
 * timers sit in a state shared with the timer handles, which refer to it weakly. `sleep` moves the
 * clock alone, leaving overdue timers for the next `advance` or `drain`.
 */
#include "platform/fake/FakeRunLoop.h"

#include <algorithm>
#include <cassert>

namespace nocturo {

class FakeRunLoop::FakeTimer final : public Timer {
public:
    FakeTimer(std::weak_ptr<State> state, std::uint64_t id) : m_state(std::move(state)), m_id(id) {}
    ~FakeTimer() override { invalidate(); }
    void invalidate() override {
        // A handle may outlive the loop, and its timer may already have fired; both make this a
        // no-op.
        if (auto state = m_state.lock())
            state->timers.erase(m_id);
    }

private:
    std::weak_ptr<State> m_state;
    std::uint64_t m_id;
};

FakeRunLoop::FakeRunLoop(TimePoint start) : m_state(std::make_shared<State>()) {
    m_state->now = start;
}

FakeRunLoop::~FakeRunLoop() = default;

std::unique_ptr<Timer> FakeRunLoop::add(TimePoint due, Seconds interval, Seconds tolerance,
                                        std::function<void()> action) {
    const std::uint64_t id = m_state->nextId++;
    m_state->timers.emplace(id, Entry{due, interval, tolerance,
                                      std::make_shared<std::function<void()>>(std::move(action))});
    return std::make_unique<FakeTimer>(m_state, id);
}

std::unique_ptr<Timer> FakeRunLoop::scheduleAt(TimePoint when, Seconds tolerance,
                                               std::function<void()> action) {
    return add(when, Seconds(0), tolerance, std::move(action));
}

std::unique_ptr<Timer> FakeRunLoop::scheduleRepeating(Seconds interval, Seconds tolerance,
                                                      std::function<void()> action) {
    // Zero marks a one-shot entry, so a repeating timer can't use it.
    assert(interval > Seconds(0) && "a repeating timer needs a positive interval");
    return add(now() + interval, interval, tolerance, std::move(action));
}

void FakeRunLoop::post(std::function<void()> action) {
    m_posted.push_back(std::move(action));
}

void FakeRunLoop::runInBackground(std::function<std::function<void()>()> work) {
    // Even here the continuation is posted, so it doesn't run inside the caller.
    if (m_backgroundImmediate) {
        auto continuation = work();
        if (continuation)
            post(std::move(continuation));
        return;
    }
    m_background.push_back(std::move(work));
}

bool FakeRunLoop::runQueued() {
    bool ran = false;
    while (!m_posted.empty() || !m_background.empty()) {
        ran = true;
        // Posted work goes first, so a background task's continuation runs before the next
        // background task starts. Each item leaves its queue before it is called, since it may
        // queue more.
        if (!m_posted.empty()) {
            auto action = std::move(m_posted.front());
            m_posted.pop_front();
            if (action)
                action();
            continue;
        }
        auto work = std::move(m_background.front());
        m_background.pop_front();
        if (!work)
            continue;
        auto continuation = work();
        if (continuation)
            post(std::move(continuation));
    }
    return ran;
}

bool FakeRunLoop::fireNext(TimePoint limit) {
    auto earliest = m_state->timers.end();
    for (auto it = m_state->timers.begin(); it != m_state->timers.end(); ++it) {
        if (it->second.due > limit)
            continue;
        // Strictly earlier, so on a tie the lower id, scheduled first, wins.
        if (earliest == m_state->timers.end() || it->second.due < earliest->second.due) {
            earliest = it;
        }
    }
    if (earliest == m_state->timers.end())
        return false;

    Entry& entry = earliest->second;
    // An overdue timer must not turn the clock back: one due at +10 s after a sleep to +3600 s
    // fires at +3600 s.
    m_state->now = std::max(m_state->now, entry.due);
    // The action is kept alive here: it may destroy its own timer.
    const std::shared_ptr<std::function<void()>> action = entry.action;
    // Re-armed or erased before the action runs, because the action may invalidate this timer and
    // leave `entry` dangling.
    if (entry.interval > Seconds(0)) {
        // Counted from the due time, not from now, so missed rounds are made up: a 60 s timer
        // slept through for 3600 s fires 60 times on `drain`.
        entry.due += entry.interval;
    } else {
        m_state->timers.erase(earliest);
    }
    (*action)();
    return true;
}

void FakeRunLoop::advanceTo(TimePoint when) {
    runQueued();
    while (fireNext(when)) runQueued();
    // Covers the stretch after the last timer; an earlier `when` leaves the clock alone.
    m_state->now = std::max(m_state->now, when);
    runQueued();
}

void FakeRunLoop::advance(Seconds length) {
    advanceTo(now() + length);
}

void FakeRunLoop::sleep(Seconds length) {
    m_state->now += length;
}

void FakeRunLoop::drain() {
    advanceTo(now());
}

std::vector<FakeRunLoop::TimerInfo> FakeRunLoop::timers() const {
    std::vector<TimerInfo> out;
    for (const auto& [id, entry] : m_state->timers) {
        out.push_back({entry.due, entry.interval, entry.tolerance});
    }
    // Stable, so timers due together stay in id order, the order they fire in.
    std::stable_sort(out.begin(), out.end(),
                     [](const TimerInfo& a, const TimerInfo& b) { return a.due < b.due; });
    return out;
}

std::vector<FakeRunLoop::TimerInfo> FakeRunLoop::oneShotTimers() const {
    auto all = timers();
    std::erase_if(all, [](const TimerInfo& t) { return t.interval > Seconds(0); });
    return all;
}

std::vector<FakeRunLoop::TimerInfo> FakeRunLoop::repeatingTimers() const {
    auto all = timers();
    std::erase_if(all, [](const TimerInfo& t) { return t.interval == Seconds(0); });
    return all;
}

}  // namespace nocturo
