#include <atomic>
#include <mutex>
#include <thread>

#include "platform/close_request.h"

namespace {

// Set and cleared by the front end on its own thread; read by the waits of every thread.
std::mutex pumpMutex;
std::function<void()> pumpHandler;
std::thread::id pumpThread;
std::atomic<bool> pumpSet{false};
// A wait inside a message handler that the pump itself is running (a box opened by one)
// must not dispatch the same messages again beneath it.
thread_local bool pumping = false;

}  // namespace

void SetWindowMessagePump(std::function<void()> pump) {
  std::lock_guard<std::mutex> lock(pumpMutex);
  pumpHandler = std::move(pump);
  pumpThread = std::this_thread::get_id();
  pumpSet = static_cast<bool>(pumpHandler);
}

bool OnWindowThread() {
  if (!pumpSet) return false;
  std::lock_guard<std::mutex> lock(pumpMutex);
  return pumpHandler && pumpThread == std::this_thread::get_id();
}

void PumpWindowMessages() {
  if (pumping || !OnWindowThread()) return;
  // Only the window's thread ever changes or runs the handler, so the copy is not needed for
  // safety; it keeps the handler alive should it clear itself while running.
  std::function<void()> pump;
  {
    std::lock_guard<std::mutex> lock(pumpMutex);
    pump = pumpHandler;
  }
  pumping = true;
  try {
    pump();
  } catch (...) {
    pumping = false;
    throw;
  }
  pumping = false;
}
