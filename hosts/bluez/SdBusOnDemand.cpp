// sd-bus of libsystemd, loaded on the first call instead of at program start, as the other
// libraries of the desktop are (desktop/X11OnDemand.cpp): a run against virtual vehicles maps
// no D-Bus library at all.
//
// Contract:
//  1. Thread-safe: the library is opened once, whichever thread calls first.
//  2. When it cannot be opened (logged once), sd_bus_open_system and sd_bus_open_user_machine
//     fail with -ENOSYS and every other entry answers its failure value; nothing else is reached
//     without a bus.
//  3. The variadic entry points forward to their va_list forms.
#include <dlfcn.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <type_traits>

#include "engine/Log.h"

namespace {

constexpr const char* kLibraryName = "libsystemd.so.0";

void* library() {
  static void* lib = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    lib = dlopen(kLibraryName, RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) engine::logWarn("bluez: %s could not be loaded: %s", kLibraryName, dlerror());
  });
  return lib;
}

template <typename Fn>
Fn symbol(const char* name) {
  void* lib = library();
  return lib ? reinterpret_cast<Fn>(dlsym(lib, name)) : nullptr;
}

template <typename R>
R failure() {
  if constexpr (std::is_void_v<R>) return;
  else if constexpr (std::is_pointer_v<R>) return nullptr;
  else if constexpr (std::is_signed_v<R>) return static_cast<R>(-ENOSYS);
  else return R{};
}

}  // namespace

#define RD_SDBUS_ENTRY(Ret, name, params, args) \
  extern "C" Ret name params {                  \
    using Fn = Ret(*) params;                   \
    static const Fn fn = symbol<Fn>(#name);     \
    if (fn == nullptr) return failure<Ret>();   \
    return fn args;                             \
  }

// A variadic entry: its va_list form does the work.
#define RD_SDBUS_VARIADIC(name, vname, params, last, args)           \
  extern "C" int name params {                                       \
    using Fn = decltype(&vname);                                     \
    static const Fn fn = symbol<Fn>(#vname);                         \
    if (fn == nullptr) return -ENOSYS;                               \
    va_list ap;                                                      \
    va_start(ap, last);                                              \
    const int r = fn args;                                           \
    va_end(ap);                                                      \
    return r;                                                        \
  }

RD_SDBUS_ENTRY(int, sd_bus_open_system, (sd_bus * *bus), (bus))
RD_SDBUS_ENTRY(int, sd_bus_new, (sd_bus * *bus), (bus))
RD_SDBUS_ENTRY(int, sd_bus_set_address, (sd_bus * bus, const char* address), (bus, address))
RD_SDBUS_ENTRY(int, sd_bus_set_bus_client, (sd_bus * bus, int b), (bus, b))
RD_SDBUS_ENTRY(int, sd_bus_start, (sd_bus * bus), (bus))
RD_SDBUS_ENTRY(int, sd_bus_negotiate_fds, (sd_bus * bus, int b), (bus, b))
RD_SDBUS_ENTRY(sd_bus*, sd_bus_flush_close_unref, (sd_bus * bus), (bus))
RD_SDBUS_ENTRY(int, sd_bus_flush, (sd_bus * bus), (bus))
RD_SDBUS_ENTRY(int, sd_bus_get_fd, (sd_bus * bus), (bus))
RD_SDBUS_ENTRY(int, sd_bus_get_events, (sd_bus * bus), (bus))
RD_SDBUS_ENTRY(int, sd_bus_get_timeout, (sd_bus * bus, uint64_t* usec), (bus, usec))
RD_SDBUS_ENTRY(int, sd_bus_process, (sd_bus * bus, sd_bus_message** r), (bus, r))
RD_SDBUS_ENTRY(int, sd_bus_get_unique_name, (sd_bus * bus, const char** unique), (bus, unique))
RD_SDBUS_ENTRY(int, sd_bus_add_match,
               (sd_bus * bus, sd_bus_slot** slot, const char* match, sd_bus_message_handler_t callback, void* userdata),
               (bus, slot, match, callback, userdata))
RD_SDBUS_ENTRY(int, sd_bus_add_fallback,
               (sd_bus * bus, sd_bus_slot** slot, const char* prefix, sd_bus_message_handler_t callback, void* userdata),
               (bus, slot, prefix, callback, userdata))
RD_SDBUS_ENTRY(int, sd_bus_request_name, (sd_bus * bus, const char* name, uint64_t flags), (bus, name, flags))
RD_SDBUS_ENTRY(int, sd_bus_release_name, (sd_bus * bus, const char* name), (bus, name))
RD_SDBUS_ENTRY(sd_bus_slot*, sd_bus_slot_unref, (sd_bus_slot * slot), (slot))
RD_SDBUS_ENTRY(int, sd_bus_call,
               (sd_bus * bus, sd_bus_message* m, uint64_t usec, sd_bus_error* ret_error, sd_bus_message** reply),
               (bus, m, usec, ret_error, reply))
RD_SDBUS_ENTRY(int, sd_bus_call_async,
               (sd_bus * bus, sd_bus_slot** slot, sd_bus_message* m, sd_bus_message_handler_t callback, void* userdata,
                uint64_t usec),
               (bus, slot, m, callback, userdata, usec))
RD_SDBUS_ENTRY(int, sd_bus_send, (sd_bus * bus, sd_bus_message* m, uint64_t* cookie), (bus, m, cookie))
RD_SDBUS_ENTRY(int, sd_bus_message_new_method_call,
               (sd_bus * bus, sd_bus_message** m, const char* destination, const char* path, const char* interface,
                const char* member),
               (bus, m, destination, path, interface, member))
RD_SDBUS_ENTRY(int, sd_bus_message_new_method_return, (sd_bus_message * call, sd_bus_message** m), (call, m))
RD_SDBUS_ENTRY(int, sd_bus_message_new_method_error, (sd_bus_message * call, sd_bus_message** m, const sd_bus_error* e),
               (call, m, e))
RD_SDBUS_ENTRY(int, sd_bus_message_new_signal,
               (sd_bus * bus, sd_bus_message** m, const char* path, const char* interface, const char* member),
               (bus, m, path, interface, member))
RD_SDBUS_ENTRY(sd_bus_message*, sd_bus_message_unref, (sd_bus_message * m), (m))
RD_SDBUS_ENTRY(sd_bus_message*, sd_bus_message_ref, (sd_bus_message * m), (m))
RD_SDBUS_ENTRY(int, sd_bus_message_append_basic, (sd_bus_message * m, char type, const void* p), (m, type, p))
RD_SDBUS_ENTRY(int, sd_bus_message_append_array, (sd_bus_message * m, char type, const void* ptr, size_t size),
               (m, type, ptr, size))
RD_SDBUS_ENTRY(int, sd_bus_message_open_container, (sd_bus_message * m, char type, const char* contents),
               (m, type, contents))
RD_SDBUS_ENTRY(int, sd_bus_message_close_container, (sd_bus_message * m), (m))
RD_SDBUS_ENTRY(int, sd_bus_message_read_basic, (sd_bus_message * m, char type, void* p), (m, type, p))
RD_SDBUS_ENTRY(int, sd_bus_message_read_array, (sd_bus_message * m, char type, const void** ptr, size_t* size),
               (m, type, ptr, size))
RD_SDBUS_ENTRY(int, sd_bus_message_enter_container, (sd_bus_message * m, char type, const char* contents),
               (m, type, contents))
RD_SDBUS_ENTRY(int, sd_bus_message_exit_container, (sd_bus_message * m), (m))
RD_SDBUS_ENTRY(int, sd_bus_message_peek_type, (sd_bus_message * m, char* type, const char** contents),
               (m, type, contents))
RD_SDBUS_ENTRY(int, sd_bus_message_skip, (sd_bus_message * m, const char* types), (m, types))
RD_SDBUS_ENTRY(int, sd_bus_message_at_end, (sd_bus_message * m, int complete), (m, complete))
RD_SDBUS_ENTRY(int, sd_bus_message_is_method_error, (sd_bus_message * m, const char* name), (m, name))
RD_SDBUS_ENTRY(int, sd_bus_message_is_method_call, (sd_bus_message * m, const char* interface, const char* member),
               (m, interface, member))
RD_SDBUS_ENTRY(const sd_bus_error*, sd_bus_message_get_error, (sd_bus_message * m), (m))
RD_SDBUS_ENTRY(const char*, sd_bus_message_get_path, (sd_bus_message * m), (m))
RD_SDBUS_ENTRY(const char*, sd_bus_message_get_interface, (sd_bus_message * m), (m))
RD_SDBUS_ENTRY(const char*, sd_bus_message_get_member, (sd_bus_message * m), (m))
RD_SDBUS_ENTRY(const char*, sd_bus_message_get_sender, (sd_bus_message * m), (m))
RD_SDBUS_ENTRY(const char*, sd_bus_message_get_signature, (sd_bus_message * m, int complete), (m, complete))
RD_SDBUS_ENTRY(void, sd_bus_error_free, (sd_bus_error * e), (e))
RD_SDBUS_ENTRY(int, sd_bus_error_set, (sd_bus_error * e, const char* name, const char* message), (e, name, message))
RD_SDBUS_ENTRY(int, sd_bus_error_has_name, (const sd_bus_error* e, const char* name), (e, name))
RD_SDBUS_ENTRY(int, sd_bus_reply_method_error, (sd_bus_message * call, const sd_bus_error* e), (call, e))

RD_SDBUS_VARIADIC(sd_bus_message_append, sd_bus_message_appendv, (sd_bus_message * m, const char* types, ...), types,
                  (m, types, ap))
RD_SDBUS_VARIADIC(sd_bus_message_read, sd_bus_message_readv, (sd_bus_message * m, const char* types, ...), types,
                  (m, types, ap))
RD_SDBUS_VARIADIC(sd_bus_reply_method_return, sd_bus_reply_method_returnv,
                  (sd_bus_message * call, const char* types, ...), types, (call, types, ap))
RD_SDBUS_VARIADIC(sd_bus_call_method, sd_bus_call_methodv,
                  (sd_bus * bus, const char* destination, const char* path, const char* interface, const char* member,
                   sd_bus_error* ret_error, sd_bus_message** reply, const char* types, ...),
                  types, (bus, destination, path, interface, member, ret_error, reply, types, ap))
RD_SDBUS_VARIADIC(sd_bus_call_method_async, sd_bus_call_method_asyncv,
                  (sd_bus * bus, sd_bus_slot** slot, const char* destination, const char* path, const char* interface,
                   const char* member, sd_bus_message_handler_t callback, void* userdata, const char* types, ...),
                  types, (bus, slot, destination, path, interface, member, callback, userdata, types, ap))
