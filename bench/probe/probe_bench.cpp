// The reachability probe over a long outage, and the signature check of a release.
//   probe_bench PROBES RELEASE_MIB
// Sends PROBES echoes to 127.0.0.1 and PROBES lookups of a name that cannot resolve, then
// checks a signed release of RELEASE_MIB MiB five times. Prints time per probe and per check,
// and the open descriptors and resident memory before and after: a probe keeps nothing.

#include <gcrypt.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "connectivity/ping.h"
#include "selfupdate/signature_check.h"

namespace {

using Clock = std::chrono::steady_clock;

// The iterator's own descriptor on the directory is counted too. It is there in each count, so the
// before and after figures remain comparable.
int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Returns the mean time of one probe in microseconds, failed probes included, and hands the number
// of successful ones back through replies.
double Probes(IIcmpEcho& icmp, const std::string& host, int count, int& replies) {
  replies = 0;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i)
    if (Ping(icmp, host)) ++replies;
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: probe_bench PROBES RELEASE_MIB\n");
    return 2;
  }
  const int probes = std::atoi(argv[1]);
  const size_t mib = static_cast<size_t>(std::atoi(argv[2]));
  auto icmp = MakeSystemIcmpEcho();

  // One probe ahead of the measurements tells a missing permission from other outcomes; only the
  // former ends the run.
  EchoResult first = EchoResult::Failed;
  Ping(*icmp, "127.0.0.1", first);
  if (first == EchoResult::NoPermission) {
    std::fprintf(stderr, "no ICMP permission here\n");
    return 1;
  }
  // Taken after that first probe, so whatever it set up for good is already in the baseline and
  // does not look like growth.
  const int fdBefore = OpenDescriptors();
  const long rssBefore = ResidentKiB();
  int replies = 0, resolved = 0;
  const double loopback = Probes(*icmp, "127.0.0.1", probes, replies);
  // The empty label between the two dots makes the name malformed, and the invalid top-level
  // domain is reserved never to resolve.
  const double unresolvable = Probes(*icmp, "no-such-host..invalid", probes, resolved);
  std::printf("probes to 127.0.0.1:        %d, %d replied, %.1f us each\n", probes, replies,
              loopback);
  std::printf("probes to an unresolvable:  %d, %d replied, %.1f us each\n", probes, resolved,
              unresolvable);
  std::printf("open descriptors: %d before, %d after; resident memory: %ld KiB before, %ld after\n",
              fdBefore, OpenDescriptors(), rssBefore, ResidentKiB());

  // A signed release, as the publisher makes it.
  const std::string dir =
      std::filesystem::temp_directory_path().string() + "/probe-bench-" + std::to_string(getpid());
  std::filesystem::create_directory(dir);
  std::string release(mib << 20, '\0');
  // Each byte keeps the low eight bits of the sum: i = 2 gives 262, stored as 6. The i / 4093 term
  // shifts the pattern by one every 4093 bytes, so the file is not one block repeated throughout.
  for (size_t i = 0; i < release.size(); ++i) release[i] = static_cast<char>(i * 131 + i / 4093);
  // The temporary stream is closed at the end of this statement, so the whole release is written
  // before FileSha512 reads it.
  std::ofstream(dir + "/release", std::ios::binary) << release;
  gcry_sexp_t params = nullptr, key = nullptr, data = nullptr, sig = nullptr;
  gcry_sexp_build(&params, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))");
  gcry_pk_genkey(&key, params);
  std::string digest;
  FileSha512(dir + "/release", digest);
  // The digest is what gets signed, not the file. The %b format takes an int length and then a
  // pointer, hence the cast and the order.
  gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                  static_cast<int>(digest.size()), digest.data());
  gcry_sexp_t priv = gcry_sexp_find_token(key, "private-key", 0);
  gcry_pk_sign(&sig, data, priv);
  size_t n = 0;
  std::string r, s, q;
  gcry_sexp_t t = gcry_sexp_find_token(sig, "r", 0);
  // The pointer leads into the expression t and the data has no terminating zero, so it is copied
  // with its length n before t is reused.
  const char* p = gcry_sexp_nth_data(t, 1, &n);
  r.assign(p, n);
  t = gcry_sexp_find_token(sig, "s", 0);
  p = gcry_sexp_nth_data(t, 1, &n);
  s.assign(p, n);
  t = gcry_sexp_find_token(key, "q", 0);
  p = gcry_sexp_nth_data(t, 1, &n);
  q.assign(p, n);
  // The signature file holds the raw bytes of r followed directly by those of s, with no header or
  // separator.
  std::ofstream(dir + "/release.sig", std::ios::binary) << r + s;
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  // Encodes the first 30 of the key's 32 bytes, three at a time, into 40 characters. The casts to
  // unsigned char keep bytes of 128 and above from being sign-extended over their neighbours.
  for (size_t i = 0; i < 30; i += 3) {
    unsigned v = static_cast<unsigned char>(q[i]) << 16 |
                 static_cast<unsigned char>(q[i + 1]) << 8 | static_cast<unsigned char>(q[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) base64 += kAlphabet[(v >> shift) & 63];
  }
  // The two bytes left over give three characters and one '=', 44 in all. Two bytes of 0xFF, for
  // example, make v 0xFFFF00, with the indices 63, 63 and 60, which is "//8=".
  unsigned v = static_cast<unsigned char>(q[30]) << 16 | static_cast<unsigned char>(q[31]) << 8;
  base64 += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};

  std::vector<double> ms;
  bool allGood = true;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    // The call stands left of && so that it runs in all five rounds; the other way round, one
    // failure would skip the later checks and leave meaningless times.
    allGood = ReplacementIsSigned(dir + "/release", dir + "/release.sig", base64) && allGood;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // With five sorted times, index 2 is the true median.
  std::printf("signature check of a %zu MiB release: %s, fastest %.1f ms, median %.1f ms\n", mib,
              allGood ? "valid" : "INVALID", ms.front(), ms[ms.size() / 2]);
  std::filesystem::remove_all(dir);
  return allGood ? 0 : 1;
}
