#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace qv {

// A window made the first time it is needed: most of the program's windows never show in a
// session, and each one made at start delays the first screen. Copies share the one window.
template <class T> class LazyWindow {
public:
    LazyWindow() = default;
    explicit LazyWindow(std::function<T*()> make) : state_(std::make_shared<State>()) {
        state_->make = std::move(make);
    }

    T* get() const {
        if (state_ && !state_->made && state_->make)
            state_->made = state_->make();
        return state_ ? state_->made : nullptr;
    }
    T* operator->() const { return get(); }
    operator T*() const { return get(); }
    // Whether the window exists yet; makes nothing.
    bool Made() const { return state_ && state_->made; }

private:
    struct State {
        std::function<T*()> make;
        T* made = nullptr;
    };
    std::shared_ptr<State> state_;
};

} // namespace qv
