#include "framework/thread_safe_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using ravix::ThreadSafeQueue;

std::vector<int> Drain(ThreadSafeQueue<int>& queue) {
  std::vector<int> out;
  while (queue.Count() > 0) out.push_back(queue.Dequeue());
  return out;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> out;
  for (int i = from; i < to; ++i) out.push_back(i);
  return out;
}

TEST(ThreadSafeQueueTest, GrowsByDoublingAndKeepsOrder) {
  ThreadSafeQueue<int> queue;
  EXPECT_EQ(queue.Capacity(), 100);
  for (int i = 0; i < 101; ++i) queue.Enqueue(i);
  EXPECT_EQ(queue.Capacity(), 200);
  for (int i = 101; i < 400; ++i) queue.Enqueue(i);
  EXPECT_EQ(queue.Capacity(), 400);
  EXPECT_EQ(Drain(queue), Range(0, 400));
  EXPECT_EQ(queue.Capacity(), 400);  // never shrinks
}

TEST(ThreadSafeQueueTest, GrowingAfterTheFrontWrappedKeepsOrder) {
  ThreadSafeQueue<int> queue;
  for (int i = 0; i < 100; ++i) queue.Enqueue(i);
  for (int i = 0; i < 60; ++i) queue.Dequeue();
  for (int i = 100; i < 160; ++i) queue.Enqueue(i);  // rear wraps, ring full again
  EXPECT_EQ(queue.Capacity(), 100);
  queue.Enqueue(160);  // grows while the front sits in the middle
  EXPECT_EQ(queue.Capacity(), 200);
  EXPECT_EQ(Drain(queue), Range(60, 161));
}

TEST(ThreadSafeQueueTest, CyclesPastTheEndWithoutGrowing) {
  ThreadSafeQueue<int> queue;
  int next = 0;
  int expected = 0;
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 70; ++i) queue.Enqueue(next++);
    for (int i = 0; i < 70; ++i) ASSERT_EQ(queue.Dequeue(), expected++);
  }
  EXPECT_EQ(queue.Capacity(), 100);
}

TEST(ThreadSafeQueueTest, DequeueOnEmptyThrowsAndLeavesTheQueueUsable) {
  ThreadSafeQueue<int> queue;
  try {
    queue.Dequeue();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "队列已经空了");
  }
  EXPECT_EQ(queue.Count(), 0);
  queue.Enqueue(7);  // the lock was released before the throw
  EXPECT_EQ(queue.Dequeue(), 7);
}

TEST(ThreadSafeQueueTest, ManyProducersLoseNothingAndKeepEachOnesOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  ThreadSafeQueue<int> queue;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&queue, t] {
      for (int i = 0; i < kEach; ++i) queue.Enqueue(t * kEach + i);
    });
  }
  std::vector<int> last(kThreads, -1);
  int received = 0;
  while (received < kThreads * kEach) {
    if (queue.Count() == 0) continue;
    int value = queue.Dequeue();
    int producer = value / kEach;
    ASSERT_GT(value, last[producer]);
    last[producer] = value;
    ++received;
  }
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(queue.Count(), 0);
}

}  // namespace
