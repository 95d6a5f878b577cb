// OpenSSL's objects are owned from the moment they exist: a failed allocation anywhere in
// StartTls leaves none of them behind. Each allocation of the program fails in turn, and the
// blocks OpenSSL holds are counted before and after.

#include <openssl/crypto.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/tls.h"
#include "tests/fakes/failing_allocation.h"

namespace {

std::atomic<long> openssl_blocks{0};

void* CountedMalloc(size_t size, const char*, int) {
  void* p = std::malloc(size);
  if (p != nullptr) ++openssl_blocks;
  return p;
}

void CountedFree(void* p, const char*, int) {
  if (p != nullptr) --openssl_blocks;
  std::free(p);
}

void* CountedRealloc(void* p, size_t size, const char* file, int line) {
  if (p == nullptr) return CountedMalloc(size, file, line);
  if (size == 0) {
    CountedFree(p, file, line);
    return nullptr;
  }
  return std::realloc(p, size);
}

// Set before OpenSSL's first allocation, which only the first use of TLS makes.
const bool counting = CRYPTO_set_mem_functions(CountedMalloc, CountedRealloc, CountedFree) == 1;

// What OpenSSL holds for the process. Its state for this thread is let go first: it keeps
// buffers of its error queue from one error to the next, as many as errors came.
long OpenSslBlocks() {
  OPENSSL_thread_stop();
  return openssl_blocks.load();
}

// A peer that takes whatever it is sent and has closed its side: the handshake gets as far as
// its first read, then fails.
class ClosedPeer : public ISocket {
 public:
  size_t Read(char*, size_t, int) override { return 0; }
  void WriteAll(const char*, size_t, int) override {}
  void ShutdownSend() override {}
  std::string LocalAddress() const override { return "127.0.0.1"; }
  std::string PeerAddress() const override { return "127.0.0.1"; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }

 private:
  bool open_ = true;
};

void HandshakeWithClosedPeer(const TlsPeer& peer, TlsSessionCache* reuse) {
  try {
    StartTls(std::make_unique<ClosedPeer>(), peer, reuse, 1000);
    ADD_FAILURE() << "a handshake with a closed peer got through";
  } catch (const std::runtime_error&) {
  }
}

TEST(PosixTlsOwnership, AFailedAllocationInStartTlsLeavesNoOpenSslObject) {
  ASSERT_TRUE(counting) << "OpenSSL allocated before its allocations could be counted";
  const std::string fingerprint(64, 'a');
  const struct {
    const char* what;
    TlsPeer peer;
  } cases[] = {
      {"chain and name", {"localhost", "", ""}},
      {"chain and address", {"127.0.0.1", "", ""}},
      {"fingerprint", {"localhost", fingerprint, ""}},
      {"unreadable authorities", {"localhost", "", "/nonexistent/authorities.pem"}},
  };
  for (const auto& c : cases) {
    for (const bool cached : {false, true}) {
      SCOPED_TRACE(cached ? "with a session cache" : "without a session cache");
      TlsSessionCache cache;
      TlsSessionCache* reuse = cached ? &cache : nullptr;
      // Once through first: OpenSSL sets itself up (configuration, algorithms) on first use.
      HandshakeWithClosedPeer(c.peer, reuse);
      FailEachAllocation(
          c.what, [&] { HandshakeWithClosedPeer(c.peer, reuse); }, {}, OpenSslBlocks);
    }
  }
}

}  // namespace
