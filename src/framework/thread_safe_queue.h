#pragma once

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "framework/auto_reset_event.h"

namespace ravix {

// First-in first-out ring that doubles when full and never shrinks. Every
// operation is serialised through one auto-reset event used as its lock.
template <class T>
class ThreadSafeQueue {
 public:
  ThreadSafeQueue() : ary(100) {}
  ThreadSafeQueue(const ThreadSafeQueue&) = delete;
  ThreadSafeQueue& operator=(const ThreadSafeQueue&) = delete;

  void Enqueue(T t) {
    Lock();
    if (size == static_cast<int32_t>(ary.size())) DoubleSize();
    ary[rear] = std::move(t);
    rear = (rear + 1) % static_cast<int32_t>(ary.size());
    size += 1;
    UnLock();
  }

  // Throws "队列已经空了" and leaves the queue as it was when it holds nothing.
  T Dequeue() {
    Lock();
    if (size == 0) {
      UnLock();
      throw std::runtime_error("队列已经空了");
    }
    // Moved out rather than copied, so a dequeued slot no longer keeps what
    // the element owns alive.
    T item = std::move(ary[front]);
    front = (front + 1) % static_cast<int32_t>(ary.size());
    size -= 1;
    UnLock();
    return item;
  }

  int32_t Count() {
    Lock();
    int32_t count = size;
    UnLock();
    return count;
  }

  // The ring's length; only tests look at it.
  int32_t Capacity() {
    Lock();
    auto capacity = static_cast<int32_t>(ary.size());
    UnLock();
    return capacity;
  }

 private:
  void Lock() { notice.WaitOne(); }
  void UnLock() { notice.Set(); }

  // Runs with the lock held.
  void DoubleSize() {
    std::vector<T> grown(ary.size() * 2);
    for (int32_t i = 0; i < size; ++i) {
      grown[i] = std::move(ary[(front + i) % static_cast<int32_t>(ary.size())]);
    }
    front = 0;
    rear = size;
    ary = std::move(grown);
  }

  AutoResetEvent notice{true};
  std::vector<T> ary;
  int32_t front = 0;
  int32_t rear = 0;
  int32_t size = 0;
};

}  // namespace ravix
