#pragma once
// Host-name lookups bounded in time. The system's resolvers cannot be interrupted and may wait
// for a name server for half a minute or more; the program runs them on a thread of their own
// and waits for them only so long, so that neither the probe nor an FTP connect holds the
// window or a close request beyond a few seconds.

#include <cstdint>
#include <functional>
#include <string>

// Longest wait for one lookup, for the probe and the FTP connect alike.
constexpr int kHostLookupTimeoutMs = 3000;
// Lookups given up on but still running; beyond this many a new lookup fails at once rather
// than pile up threads behind a name service that has stopped answering.
constexpr int kMaxAbandonedLookups = 4;

// Looks host up and fills address (IPv4, network byte order); true when it resolved. May block
// for as long as the name service takes. Runs on a worker thread: it must use nothing that a
// caller could destroy (capture by value).
using HostResolver = std::function<bool(const std::string& host, uint32_t& address)>;

// Closed: a close request came first (the lookup is abandoned like one that timed out).
enum class LookupOutcome { Found, NotFound, TimedOut, Closed };

// Runs resolver on a worker thread and waits for it at most timeoutMs. A lookup that has not
// returned by then is abandoned: its thread ends by itself once the resolver returns, touching
// only state of its own, and is never waited for, not even at program exit.
LookupOutcome LookUpWithin(const HostResolver& resolver, const std::string& host, int timeoutMs,
                           uint32_t& address);

// The same for a connection that needs the address: raises std::runtime_error ("Host not
// found: <host>", "Host lookup timed out: <host>") where there is none, ClosedError when a close
// request ended the wait. An empty host is never found.
uint32_t LookUpForConnect(const HostResolver& resolver, const std::string& host);
