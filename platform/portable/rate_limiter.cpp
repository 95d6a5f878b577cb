#include "platform/portable/rate_limiter.h"

#include <algorithm>
#include <thread>

namespace {
// A tenth of a second's worth, but reads too small to be worth a call are not made.
constexpr double kBucketSeconds = 0.1;
constexpr double kSmallestBucket = 256;
}  // namespace

RateLimiter::RateLimiter(int64_t bytesPerSecond)
    : rate_(bytesPerSecond > 0 ? bytesPerSecond : 0), last_(Clock::now()) {
  bucket_ = std::max(kSmallestBucket, static_cast<double>(rate_) * kBucketSeconds);
  tokens_ = bucket_;
}

size_t RateLimiter::NextRead(size_t most) const {
  if (!Limited()) return most;
  return std::min(most, static_cast<size_t>(bucket_));
}

void RateLimiter::Refill() {
  const Clock::time_point now = Clock::now();
  const double seconds = std::chrono::duration<double>(now - last_).count();
  last_ = now;
  // An idle spell earns no more than one bucket: the rate holds over every stretch of time.
  tokens_ = std::min(bucket_, tokens_ + seconds * static_cast<double>(rate_));
}

void RateLimiter::Took(size_t bytes) {
  if (!Limited()) return;
  Refill();
  tokens_ -= static_cast<double>(bytes);
  if (tokens_ >= 0) return;
  // The debt is at most one read, so the wait at most a bucket's time.
  std::this_thread::sleep_for(std::chrono::duration<double>(-tokens_ / static_cast<double>(rate_)));
  Refill();
}
