#include <hydrova/solver/LBComputationQtBase.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <vector>

#include <hydrova/solver/MCQtEventWrapper.hpp>

using namespace Hydrova;
using Host::EventArgs;
using Host::Object;
using LB::DistributionField;
using LB::ScalarField;
using LB::MC::MCQtEventWrapper;
using LB::Qt::LBComputationQtBase;
using LB::Qt::MillisecondClock;

namespace {

// Time moves only when a test or a hook moves it.
class FakeClock {
public:
  MillisecondClock clock() {
    return [this] { return now_.load(); };
  }
  void advance(std::int64_t ms) { now_ += ms; }

private:
  std::atomic<std::int64_t> now_{1'000'000};
};

// A worker whose collision only counts the step and calls a hook with its number.
class CountingWorker final : public LBComputationQtBase {
public:
  using LBComputationQtBase::LBComputationQtBase;
  ~CountingWorker() override { endThread(); }

  std::function<void(int step)> onCollide;  // set before the start
  std::atomic<int> collisions{0};

protected:
  void collide() override {
    const int n = ++collisions;
    if (onCollide) onCollide(n);
  }
};

// A gate a hook waits at inside a step, so the test acts while that step is in progress.
struct Gate {
  std::latch entered{1};
  std::binary_semaphore open{0};
  void holdHere() {
    entered.count_down();
    open.acquire();
  }
};

class WorkerTest : public ::testing::Test {
protected:
  static constexpr int Nodes = 6;

  WorkerTest() {
    sink->add_TimeStepsCalculated([this](Object&, const EventArgs&) {
      nupsSeen.push_back(worker->GetNups());
      const int n = ++notifications;
      if (onNotify) onNotify(n);
    });
  }

  void make(std::int32_t steps, std::shared_ptr<MCQtEventWrapper> withSink) {
    worker = std::make_unique<CountingWorker>(geomat, ux, uy, rho, f, 1.0, 3, 2, Nodes, steps,
                                              std::move(withSink), time.clock());
  }
  void make(std::int32_t steps) { make(steps, sink); }
  void start() { worker->start(QThread::LowPriority); }

  ScalarField geomat{3, 2}, ux{3, 2}, uy{3, 2}, rho{3, 2};
  DistributionField f{3, 2};
  FakeClock time;
  std::shared_ptr<MCQtEventWrapper> sink = std::make_shared<MCQtEventWrapper>();
  std::function<void(int notification)> onNotify;  // set before the start
  std::atomic<int> notifications{0};
  std::vector<double> nupsSeen;  // written on the worker thread, read after it ended
  std::unique_ptr<CountingWorker> worker;  // last, so it ends before what it uses goes
};

TEST_F(WorkerTest, PauseIsSeenAtTheNextStepStartAndResumeGoesOn) {
  make(1);
  Gate gate;
  std::latch pausedAgain{1};
  worker->onCollide = [&](int step) {
    if (step == 3) gate.holdHere();
    if (step == 5) {
      worker->Pause();
      pausedAgain.count_down();
    }
  };
  start();
  gate.entered.wait();
  worker->Pause();
  EXPECT_TRUE(worker->IsPaused());  // at once, while step 3 is still in progress
  gate.open.release();
  EXPECT_TRUE(worker->waitUntilAtRest());
  EXPECT_EQ(worker->collisions, 3);
  EXPECT_EQ(notifications, 3);  // step 3 completed, with its notification

  worker->Resume();
  pausedAgain.wait();
  EXPECT_TRUE(worker->waitUntilAtRest());
  EXPECT_EQ(worker->collisions, 5);
  EXPECT_FALSE(worker->hasEnded());
}

TEST_F(WorkerTest, StopSequenceOnARunningWorkerEndsItAfterTheStepInProgress) {
  make(1);
  Gate gate;
  worker->onCollide = [&](int step) {
    if (step == 2) gate.holdHere();
  };
  start();
  gate.entered.wait();
  worker->stopSequence();
  gate.open.release();
  ASSERT_TRUE(worker->wait());
  EXPECT_EQ(worker->collisions, 2);
  EXPECT_EQ(notifications, 2);
  EXPECT_TRUE(worker->hasEnded());
  EXPECT_EQ(worker->failure(), "");
  EXPECT_TRUE(worker->IsPaused());
  EXPECT_FALSE(worker->waitUntilAtRest());  // ended, not parked
}

TEST_F(WorkerTest, StopSequenceOnAParkedWorkerPerformsTheStepItWasAboutToBegin) {
  struct Case {
    std::int32_t steps;
    int notifications;  // only when that one step completes a batch
  };
  for (const Case c : {Case{1, 1}, Case{2, 0}, Case{-1, 1}}) {
    notifications = 0;
    make(c.steps);
    worker->Pause();  // before the start: parks before its first step
    start();
    EXPECT_TRUE(worker->waitUntilAtRest());
    EXPECT_EQ(worker->collisions, 0);
    worker->stopSequence();
    ASSERT_TRUE(worker->wait());
    EXPECT_EQ(worker->collisions, 1) << "steps " << c.steps;
    EXPECT_EQ(notifications, c.notifications) << "steps " << c.steps;
    EXPECT_TRUE(worker->hasEnded());
  }
}

TEST_F(WorkerTest, EndRequestAloneKeepsRunningUntilAPause) {
  make(1);
  worker->onCollide = [&](int step) {
    if (step == 2) worker->EndCalculation();
    if (step == 4) worker->Pause();
  };
  start();
  ASSERT_TRUE(worker->wait());
  EXPECT_EQ(worker->collisions, 4);  // ended at the start of step 5, without parking
  EXPECT_EQ(notifications, 4);
  EXPECT_EQ(worker->failure(), "");
}

TEST_F(WorkerTest, DestroyingAParkedWorkerLetsItFinishItsStepOnIntactStorage) {
  f[1][1][4] = 0.5;
  std::atomic<int> steps{0};
  std::atomic<double> seen{0.0};
  const std::weak_ptr<MCQtEventWrapper> sinkAlive = sink;
  make(3, std::exchange(sink, nullptr));  // the worker holds the only share of the sink
  worker->onCollide = [&](int) {
    seen = f[1][1][4];
    ++steps;
  };
  worker->Pause();
  start();
  ASSERT_TRUE(worker->waitUntilAtRest());
  EXPECT_FALSE(sinkAlive.expired());
  worker.reset();  // returns only after the thread has ended
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(seen, 0.5);
  EXPECT_TRUE(sinkAlive.expired());
}

TEST_F(WorkerTest, RunsThatCannotNotifyEndAfterTheirFirstBatchOrStep) {
  struct Case {
    const char* what;
    std::function<void()> make;
    int collisions;
    const char* failureMentions;
  };
  const Case cases[] = {
      {"steps 0", [&] { make(0); }, 1, "steps is 0"},
      {"no sink", [&] { make(2, nullptr); }, 2, "event sink"},
      {"default constructed", [&] { worker = std::make_unique<CountingWorker>(); }, 1, "steps is 0"},
  };
  for (const Case& c : cases) {
    notifications = 0;
    c.make();
    start();
    ASSERT_TRUE(worker->wait());
    EXPECT_EQ(worker->collisions, c.collisions) << c.what;
    EXPECT_EQ(notifications, 0) << c.what;
    EXPECT_TRUE(worker->hasEnded()) << c.what;
    EXPECT_NE(worker->failure().find(c.failureMentions), std::string::npos) << worker->failure();
  }
}

TEST_F(WorkerTest, AThrowingSubscriberEndsTheRunAndNupsKeepsItsValue) {
  make(1);
  worker->onCollide = [&](int) { time.advance(4000); };
  onNotify = [](int n) {
    if (n == 2) throw std::runtime_error("subscriber failed");
  };
  start();
  ASSERT_TRUE(worker->wait());
  EXPECT_EQ(worker->collisions, 2);
  EXPECT_EQ(worker->failure(), "subscriber failed");
  EXPECT_EQ(worker->GetNups(), Nodes / 4.0);
  EXPECT_FALSE(worker->IsPaused());
}

// Batches of two steps; the clock moves by the batch's duration during its first step and,
// unmeasured, by `inNotification` inside every notification.
TEST_F(WorkerTest, NupsIsMeasuredOverWholeBatchesLongerThanThreeSeconds) {
  struct Case {
    std::vector<std::int64_t> batchMs;
    std::int64_t inNotification;
    std::vector<double> nupsAtNotification;
  };
  const Case cases[] = {
      // The first window closes after the fourth 1 s batch with 8 steps; the next starts empty.
      {{1000, 1000, 1000, 1000, 2000, 2000}, 0, {0, 0, 0, Nodes / 4.0 * 8, Nodes / 4.0 * 8, Nodes / 4.0 * 4}},
      {{1000, 1000, 1000, 1000}, 5000, {0, 0, 0, Nodes / 4.0 * 8}},
      // Exactly 3.0 s is not yet a window.
      {{1500, 1500, 1}, 0, {0, 0, (Nodes / 3.001) * 6}},
      {{3001}, 0, {(Nodes / 3.001) * 2}},
  };
  for (const Case& c : cases) {
    nupsSeen.clear();
    make(2);
    const int batches = static_cast<int>(c.batchMs.size());
    worker->onCollide = [&](int step) {
      if (step % 2 == 1) time.advance(c.batchMs[(step - 1) / 2]);
    };
    onNotify = [&](int n) {
      time.advance(c.inNotification);
      if (n == batches) worker->stopSequence();  // from a subscriber: ends before the next step
    };
    notifications = 0;
    start();
    ASSERT_TRUE(worker->wait());
    ASSERT_EQ(nupsSeen.size(), c.nupsAtNotification.size());
    for (std::size_t i = 0; i < nupsSeen.size(); ++i)
      EXPECT_DOUBLE_EQ(nupsSeen[i], c.nupsAtNotification[i]) << "notification " << i + 1;
  }
}

TEST_F(WorkerTest, TimeParkedInsideABatchIsMeasuredAndNodesAreReadAtTheMeasurement) {
  make(2);
  std::latch requested{1};
  worker->onCollide = [&](int step) {
    if (step == 1) {
      worker->Pause();
      requested.count_down();
    }
  };
  start();
  requested.wait();
  ASSERT_TRUE(worker->waitUntilAtRest());  // parked at the start of step 2
  worker->Set_NumbNodes(10.0);             // the storage may change while parked
  time.advance(10'000);
  onNotify = [&](int) { worker->stopSequence(); };
  worker->Resume();
  ASSERT_TRUE(worker->wait());
  ASSERT_EQ(nupsSeen.size(), 1u);
  EXPECT_EQ(nupsSeen[0], 10.0 / 10.0 * 2);
}

TEST_F(WorkerTest, WaitingForRestDoesNotBlockWhereItCouldNeverReturn) {
  make(1);
  EXPECT_FALSE(worker->waitUntilAtRest());  // never started
  worker->Pause();
  EXPECT_FALSE(worker->waitUntilAtRest());  // still never started

  make(1);
  std::string fromWorkerThread;
  std::atomic<bool> onWorker{false};
  worker->onCollide = [&](int) {
    onWorker = worker->onWorkerThread();
    try {
      worker->waitUntilAtRest();
    } catch (const std::logic_error& e) {
      fromWorkerThread = e.what();
    }
    worker->stopSequence();
  };
  start();
  ASSERT_TRUE(worker->wait());
  EXPECT_TRUE(onWorker);
  EXPECT_FALSE(worker->onWorkerThread());
  EXPECT_NE(fromWorkerThread.find("worker's own thread"), std::string::npos) << fromWorkerThread;
}

TEST_F(WorkerTest, AHundredPauseResumeStopCycles) {
  for (int cycle = 0; cycle < 100; ++cycle) {
    make(1 + cycle % 3);
    worker->onCollide = [&](int) { f[cycle % 3][cycle % 2][cycle % 9] += 1.0; };
    start();
    worker->Pause();
    ASSERT_TRUE(worker->waitUntilAtRest()) << "cycle " << cycle;
    f[0][0][0] = cycle;  // the storage is ours while the worker is parked
    worker->Resume();
    if (cycle % 2 == 0) {
      worker->Pause();
      ASSERT_TRUE(worker->waitUntilAtRest()) << "cycle " << cycle;
    }
    worker->stopSequence();
    ASSERT_TRUE(worker->wait());
    EXPECT_TRUE(worker->hasEnded());
    EXPECT_EQ(worker->failure(), "");
  }
}

}  // namespace
