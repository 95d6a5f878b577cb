#pragma once
// A token bucket that holds a transfer to a data rate. The bucket holds a tenth of a second's
// worth, so the data come at an even pace and never in bursts of a second's worth, and no
// single wait of it is longer than that tenth: the caller gets control back often enough to
// answer a close request.

#include <chrono>
#include <cstddef>
#include <cstdint>

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // bytesPerSecond 0 or less: no limit.
  explicit RateLimiter(int64_t bytesPerSecond);

  bool Limited() const { return rate_ > 0; }
  // The most the next read may take in: the bucket's size, never more than most.
  size_t NextRead(size_t most) const;
  // Counts bytes taken in and waits for as long as they ran ahead of the rate.
  void Took(size_t bytes);

 private:
  void Refill();

  int64_t rate_;
  double bucket_ = 0;  // bytes
  double tokens_ = 0;  // may go below zero by up to one read: the debt a wait pays off
  Clock::time_point last_;
};
