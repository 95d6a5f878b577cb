#include <stdexcept>

#include "platform/socket.h"

// Placeholder until this part is built.
namespace {
class NoSockets : public ISocketFactory {
 public:
  std::unique_ptr<ISocket> Connect(const std::string&, int, int) override {
    throw std::runtime_error("Sockets are not available.");
  }
  std::unique_ptr<IListener> Listen(const std::string&, int) override {
    throw std::runtime_error("Sockets are not available.");
  }
};
}  // namespace

std::unique_ptr<ISocketFactory> NewSystemSockets() { return std::make_unique<NoSockets>(); }
