#pragma once
// Host notification mechanism: events that can be subscribed, unsubscribed and
// raised; handlers take (sender, arguments).
//
// Handlers compare equal when they call the same thing: the same free function, the
// same member function on the same object, or copies of the same wrapped callable.
// So a host removes what it added by naming it again, without keeping a token.

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Hydrova::Host {

/// Base of every object that raises events; handlers receive it as the sender.
class Object {
public:
  virtual ~Object() = default;
};

/// Arguments of a notification that carries no data.
struct EventArgs {};

template <class Args>
class EventHandler {
public:
  using Function = void (*)(Object& sender, const Args& e);

  /// An empty handler: equal to no other; calling it throws std::bad_function_call.
  EventHandler() = default;

  /// A free function (or a lambda without captures).
  EventHandler(Function fn) : call_(fn) { key(nullptr, typeid(Function), fn); }

  /// A member function of `object`.
  template <class C>
  EventHandler(C* object, void (C::*member)(Object&, const Args&))
      : call_([object, member](Object& s, const Args& e) { (object->*member)(s, e); }) {
    key(object, typeid(member), member);
  }
  template <class C>
  EventHandler(const C* object, void (C::*member)(Object&, const Args&) const)
      : call_([object, member](Object& s, const Args& e) { (object->*member)(s, e); }) {
    key(object, typeid(member), member);
  }

  /// Any other callable. A lambda without captures counts as the function it converts
  /// to; copies of any other callable compare equal to each other only.
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, EventHandler> &&
             !std::is_same_v<std::decay_t<F>, Function> &&
             std::is_invocable_v<F&, Object&, const Args&>)
  EventHandler(F f) {
    if constexpr (std::is_convertible_v<F, Function>) {
      const Function fn = f;
      call_ = fn;
      key(nullptr, typeid(Function), fn);
    } else {
      call_ = std::move(f);
      identity_ = std::make_shared<const char>(0);
    }
  }

  void operator()(Object& sender, const Args& e) const { call_(sender, e); }

  friend bool operator==(const EventHandler& a, const EventHandler& b) {
    if (a.identity_ || b.identity_) return a.identity_ == b.identity_;
    return a.object_ == b.object_ && a.kind_ != nullptr && b.kind_ != nullptr &&
           *a.kind_ == *b.kind_ && a.target_ == b.target_;
  }

private:
  template <class T>
  void key(const void* object, const std::type_info& kind, T target) {
    static_assert(sizeof(T) <= sizeof(target_), "callable target does not fit the key");
    object_ = object;
    kind_ = &kind;
    std::memcpy(target_.data(), &target, sizeof(T));
  }

  std::function<void(Object&, const Args&)> call_;
  const void* object_ = nullptr;
  const std::type_info* kind_ = nullptr;
  std::array<unsigned char, 2 * sizeof(void*)> target_{};
  std::shared_ptr<const char> identity_;
};

/// An event of one object: an ordered list of subscriptions under one re-entrant lock.
/// A raise calls the handlers that were subscribed when it began; changes made meanwhile
/// (from any thread, or from within a handler) take effect from the next raise.
template <class Args>
class Event {
public:
  using Handler = EventHandler<Args>;

  /// Appends a subscription; a handler added twice is called twice.
  void add(Handler h) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<List>(*list_);
    next->push_back(std::move(h));
    publish(std::move(next));
  }

  /// Removes the most recently added subscription equal to `h`; none: no change.
  void remove(const Handler& h) {
    std::lock_guard lock(mutex_);
    for (auto i = list_->size(); i-- > 0;) {
      if ((*list_)[i] == h) {
        auto next = std::make_shared<List>(*list_);
        next->erase(next->begin() + static_cast<std::ptrdiff_t>(i));
        publish(std::move(next));
        return;
      }
    }
  }

  /// Whether any handler is subscribed; looks without taking the lock.
  bool empty() const { return count_.load(std::memory_order_acquire) == 0; }
  std::size_t size() const { return count_.load(std::memory_order_acquire); }

  /// Calls every handler subscribed now, in order of subscription, holding the lock while
  /// they run. A failure raised by a handler passes to the caller; later handlers are skipped.
  void raise(Object& sender, const Args& e) const {
    std::lock_guard lock(mutex_);
    const std::shared_ptr<const List> snapshot = list_;
    for (const Handler& h : *snapshot) h(sender, e);
  }

private:
  using List = std::vector<Handler>;
  void publish(std::shared_ptr<const List> next) {
    count_.store(next->size(), std::memory_order_release);
    list_ = std::move(next);
  }

  mutable std::recursive_mutex mutex_;
  std::shared_ptr<const List> list_ = std::make_shared<const List>();
  std::atomic<std::size_t> count_{0};
};

}  // namespace Hydrova::Host
