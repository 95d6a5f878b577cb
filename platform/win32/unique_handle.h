#pragma once
// The one owner of a system handle, a socket, an icon or a use of the network library: it is
// released once, by the function that belongs to its kind, on every way out, an exception
// included. Move-only.

// winsock2.h before anything that could bring in the old winsock.h; iphlpapi.h for the types
// icmpapi.h uses.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

#include <icmpapi.h>

#include <utility>

namespace unique_handle {

// What holds nothing. Kernel functions report failure either as null or as
// INVALID_HANDLE_VALUE, so both count as no handle and neither is ever closed.
template <typename Handle>
struct None {
  static Handle Value() { return nullptr; }
  static bool Is(Handle h) { return h == nullptr; }
};
template <>
struct None<HANDLE> {
  static HANDLE Value() { return nullptr; }
  static bool Is(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
};
template <>
struct None<SOCKET> {
  static SOCKET Value() { return INVALID_SOCKET; }
  static bool Is(SOCKET s) { return s == INVALID_SOCKET; }
};

// Each kind's release, as success or failure (the functions disagree on how they say it).
inline bool CloseKernel(HANDLE h) { return CloseHandle(h) != 0; }
inline bool CloseSocket(SOCKET s) { return closesocket(s) == 0; }
inline bool CloseIcmp(HANDLE h) { return IcmpCloseHandle(h) != 0; }
inline bool CloseFind(HANDLE h) { return FindClose(h) != 0; }
inline bool DestroyOwnIcon(HICON h) { return DestroyIcon(h) != 0; }
inline bool FreeLocal(HLOCAL h) { return LocalFree(h) == nullptr; }

}  // namespace unique_handle

template <typename Handle, bool (*Release)(Handle)>
class UniqueHandle {
  using None = unique_handle::None<Handle>;

 public:
  UniqueHandle() = default;
  explicit UniqueHandle(Handle h) noexcept : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  Handle get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return !None::Is(h_); }

  // Gives the handle up without releasing it.
  Handle release() noexcept { return std::exchange(h_, None::Value()); }

  // Releases what is held (not when h is that same handle) and takes h.
  void reset(Handle h = None::Value()) noexcept {
    const Handle old = std::exchange(h_, h);
    if (!None::Is(old) && old != h) Release(old);
  }

  // Releases now, for a caller that must know whether the system finished the file's writes:
  // false when the release failed (GetLastError tells why). The handle is gone either way, so it
  // is never released a second time. Holding nothing is no failure.
  bool close() noexcept {
    const Handle old = release();
    return None::Is(old) || Release(old);
  }

 private:
  Handle h_ = None::Value();
};

using UniqueKernelHandle = UniqueHandle<HANDLE, unique_handle::CloseKernel>;
using UniqueSocket = UniqueHandle<SOCKET, unique_handle::CloseSocket>;
using UniqueIcmpHandle = UniqueHandle<HANDLE, unique_handle::CloseIcmp>;
using UniqueFindHandle = UniqueHandle<HANDLE, unique_handle::CloseFind>;
// Only for icons of the program's own (LoadImage without LR_SHARED): a shared icon belongs to
// the system and must not be destroyed.
using UniqueIcon = UniqueHandle<HICON, unique_handle::DestroyOwnIcon>;
// A buffer the system allocated for us (FORMAT_MESSAGE_ALLOCATE_BUFFER).
using UniqueLocalMemory = UniqueHandle<HLOCAL, unique_handle::FreeLocal>;

// One use of the network library, ended when it goes; a start that failed holds none.
class WinsockUse {
 public:
  explicit WinsockUse(WORD version) noexcept {
    WSADATA data;
    error_ = WSAStartup(version, &data);
  }
  ~WinsockUse() {
    if (error_ == 0) WSACleanup();
  }
  WinsockUse(const WinsockUse&) = delete;
  WinsockUse& operator=(const WinsockUse&) = delete;

  explicit operator bool() const noexcept { return error_ == 0; }
  // Why the start failed (0 when it did not).
  int error() const noexcept { return error_; }

 private:
  int error_;
};
