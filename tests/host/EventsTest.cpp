#include <hydrova/host/Events.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Hydrova::Host;

namespace {
struct Source : Object {};
struct Args {
  int value = 0;
};
std::vector<std::string>* journal = nullptr;
void freeA(Object&, const Args&) { journal->push_back("A"); }
void freeB(Object&, const Args&) { journal->push_back("B"); }

struct Listener {
  std::string name;
  std::vector<std::string>* out;
  void on(Object&, const Args& a) { out->push_back(name + std::to_string(a.value)); }
};

class EventsTest : public ::testing::Test {
protected:
  void SetUp() override { journal = &calls; }
  std::vector<std::string> calls;
  Event<Args> event;
  Source source;
};
}  // namespace

TEST_F(EventsTest, HandlersRunInOrderAndTwiceWhenAddedTwice) {
  event.add(freeA);
  event.add(freeB);
  event.add(freeA);
  event.raise(source, Args{});
  EXPECT_EQ(calls, (std::vector<std::string>{"A", "B", "A"}));
}

TEST_F(EventsTest, RemovalTakesTheMostRecentEqualSubscription) {
  Listener l1{"x", &calls}, l2{"y", &calls};
  event.add({&l1, &Listener::on});
  event.add({&l2, &Listener::on});
  event.add({&l1, &Listener::on});
  event.add(freeA);
  event.remove({&l1, &Listener::on});  // named again, no token kept
  event.remove(freeB);                 // never added: no change
  event.raise(source, Args{1});
  EXPECT_EQ(calls, (std::vector<std::string>{"x1", "y1", "A"}));
}

TEST_F(EventsTest, CopiesOfAWrappedCallableAreEqualOnlyToEachOther) {
  int hits = 0;
  EventHandler<Args> h = [&hits](Object&, const Args&) { ++hits; };
  EventHandler<Args> other = [&hits](Object&, const Args&) { hits += 100; };
  event.add(h);
  event.add(other);
  event.remove(EventHandler<Args>(h));
  event.raise(source, Args{});
  EXPECT_EQ(hits, 100);
}

TEST_F(EventsTest, ARaiseCallsTheHandlersSubscribedWhenItBegan) {
  EventHandler<Args> late = [this](Object&, const Args&) { calls.push_back("late"); };
  EventHandler<Args> self;
  self = [&](Object&, const Args&) {
    calls.push_back("self");
    event.remove(self);  // re-entrant: same thread, lock already held
    event.add(late);
  };
  event.add(self);
  event.raise(source, Args{});
  EXPECT_EQ(calls, (std::vector<std::string>{"self"}));
  event.raise(source, Args{});
  EXPECT_EQ(calls, (std::vector<std::string>{"self", "late"}));
}

TEST_F(EventsTest, AFailingHandlerStopsTheRaiseAndReachesTheCaller) {
  event.add([](Object&, const Args&) { throw std::runtime_error("handler failed"); });
  event.add(freeA);
  EXPECT_THROW(event.raise(source, Args{}), std::runtime_error);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(event.size(), 2u);
}

TEST_F(EventsTest, SenderAndArgumentsArePassedThrough) {
  const Object* seen = nullptr;
  const Args* seenArgs = nullptr;
  event.add([&](Object& s, const Args& a) { seen = &s; seenArgs = &a; });
  Args args{5};
  event.raise(source, args);
  EXPECT_EQ(seen, &source);
  EXPECT_EQ(seenArgs, &args);
}
