// A value that tells its listeners when it really changes.
//
// The session's state that the views draw from is made of these: assigning a value equal to
// the current one notifies nobody.
//
//   Observable<bool> on{false};
//   auto subscription = on.addListener([] { redraw(); });
//   on.set(true);    // redraw() runs
//   on.set(true);    // nothing
//   subscription.reset();   // no more calls
//
// Values that change together belong to one `ChangeGroup`: inside a batch their listeners wait
// until the outermost batch ends and are then called once, so nobody sees half of a change.
//
//   ChangeGroup group;
//   Observable<bool> on{false, group};
//   Observable<int> count{0, group};
//   auto any = group.addListener([] { redraw(); });
//   {
//       const ChangeGroup::Batch batch = group.batch();
//       on.set(true);
//       count.set(2);
//   }   // the listeners of `on` and `count` run, then redraw() once
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/platform/Subscription.h"

namespace nocturo {

// The listeners of one or more values; each listener lasts as long as its subscription.
class Listeners final {
public:
    Listeners() : m_state(std::make_shared<State>()) {}
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;

    // Registers `listener` until the returned subscription is destroyed.
    [[nodiscard]] std::unique_ptr<Subscription> add(std::function<void()> listener) const;

    // Calls every listener registered now; one removed meanwhile is skipped.
    void notify() const;

private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<std::function<void()>> call;
    };
    struct State {
        std::uint64_t nextId = 1;
        std::vector<Entry> entries;
    };
    class Registration;

    std::shared_ptr<State> m_state;
};

// Values that change together: listeners of its members and of the group hear of a batch's
// changes once, after the outermost batch ends. Must outlive its members' changes.
class ChangeGroup final {
public:
    // Holds the group's notifications back while it lives; batches nest.
    class [[nodiscard]] Batch final {
    public:
        explicit Batch(ChangeGroup& group) : m_group(&group) { ++m_group->m_depth; }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        ~Batch() { m_group->close(); }

    private:
        ChangeGroup* m_group;
    };

    ChangeGroup() = default;
    ChangeGroup(const ChangeGroup&) = delete;
    ChangeGroup& operator=(const ChangeGroup&) = delete;

    Batch batch() { return Batch(*this); }

    // Calls `listener` once after each change of any member (once per batch).
    [[nodiscard]] std::unique_ptr<Subscription> addListener(std::function<void()> listener) const {
        return m_listeners.add(std::move(listener));
    }

    // A member changed; its own listeners are `valueListeners`.
    void changed(const Listeners& valueListeners) {
        if (m_depth == 0) {
            valueListeners.notify();
            m_listeners.notify();
            return;
        }
        if (std::find(m_pending.begin(), m_pending.end(), &valueListeners) == m_pending.end())
            m_pending.push_back(&valueListeners);
    }

private:
    void close() {
        if (--m_depth > 0 || m_pending.empty())
            return;
        // A listener may change a member again: that starts a fresh round of its own.
        const std::vector<const Listeners*> pending = std::exchange(m_pending, {});
        for (const Listeners* listeners : pending) listeners->notify();
        m_listeners.notify();
    }

    int m_depth = 0;
    std::vector<const Listeners*> m_pending;
    Listeners m_listeners;
};

// One observable value of type T (which must be equality-comparable), alone or in a group.
template <typename T>
class Observable final {
public:
    explicit Observable(T initial) : m_value(std::move(initial)) {}
    Observable(T initial, ChangeGroup& group) : m_value(std::move(initial)), m_group(&group) {}

    // The current value.
    [[nodiscard]] const T& get() const { return m_value; }

    // Stores `value` and notifies the listeners if it differs; gives whether it did.
    bool set(T value) {
        if (value == m_value)
            return false;
        m_value = std::move(value);
        if (m_group)
            m_group->changed(m_listeners);
        else
            m_listeners.notify();
        return true;
    }

    // Calls `listener` after each real change until the subscription is destroyed.
    [[nodiscard]] std::unique_ptr<Subscription> addListener(std::function<void()> listener) const {
        return m_listeners.add(std::move(listener));
    }

private:
    T m_value;
    Listeners m_listeners;
    ChangeGroup* m_group = nullptr;
};

class Listeners::Registration final : public Subscription {
public:
    Registration(std::weak_ptr<State> state, std::uint64_t id)
        : m_state(std::move(state)), m_id(id) {}
    ~Registration() override {
        auto state = m_state.lock();
        if (!state)
            return;
        std::erase_if(state->entries, [this](const Entry& e) { return e.id == m_id; });
    }

private:
    std::weak_ptr<State> m_state;
    std::uint64_t m_id;
};

inline std::unique_ptr<Subscription> Listeners::add(std::function<void()> listener) const {
    const std::uint64_t id = m_state->nextId++;
    m_state->entries.push_back({id, std::make_shared<std::function<void()>>(std::move(listener))});
    return std::make_unique<Registration>(m_state, id);
}

inline void Listeners::notify() const {
    // A listener may add or remove listeners; iterate over a copy and skip removed ones.
    const std::shared_ptr<State> state = m_state;
    const std::vector<Entry> snapshot = state->entries;
    for (const Entry& entry : snapshot) {
        const bool stillThere = std::any_of(state->entries.begin(), state->entries.end(),
                                            [&](const Entry& e) { return e.id == entry.id; });
        if (stillThere)
            (*entry.call)();
    }
}

}  // namespace nocturo
