// The double's loop and its connection to the bus, the object tree under the object manager at
// "/" with its signals, the Properties interface, and the dispatch of method calls to the
// adapters, devices and characteristics.
#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "tests/bluez/BluezDoubleImpl.h"

namespace bluezdouble {

// Serves the double's objects over D-Bus from one thread: run() waits in poll, dispatches bus
// messages, runs posted commands and due timers, then calls tick() and dispatches again. A method
// call arrives through sd_bus_process in onCall, and call() answers it from the objects map or
// hands it to the handler of its interface. addObject, removeObject, setProp and invalidate change
// the map before they signal, so a client reacting to a signal reads the new state. The map and
// the timers have no lock and belong to this thread; the mutex guards the command queue, the stats
// and the owning flag.
void BluezDouble::Impl::run() {
  openBus();
  while (!stop.load()) {
    struct pollfd fds[2];
    int n = 0;
    fds[n++] = {wakeFd, POLLIN, 0};
    if (bus) fds[n++] = {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0};
    int timeout = 5;  // the vehicles' own clocks (riding model, module restart) are looked at this often
    // An overdue timer gives 0, not a negative number, which poll would take as waiting without
    // limit. With timers due in 12 ms and 3 ms the wait is 3 ms.
    for (const Timer& t : timers) timeout = static_cast<int>(std::min<int64_t>(timeout, std::max<int64_t>(0, t.dueMs - nowMs())));
    ::poll(fds, static_cast<nfds_t>(n), timeout);
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      ssize_t r = ::read(wakeFd, &v, sizeof v);
      (void)r;
    }
    process();
    for (;;) {
      std::function<void()> fn;
      {
        // The lock ends with this block, before fn runs: a command may call note(), count() or
        // post(), which take the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(mutex);
        if (commands.empty()) break;
        fn = std::move(commands.front());
        commands.pop_front();
      }
      fn();
    }
    const int64_t now = nowMs();
    // Due timers leave the list before they run, because a callback may call after() and grow the
    // vector under the iterator. A timer added that way waits for the next pass, even with a delay
    // of 0.
    std::vector<Timer> due;
    for (auto it = timers.begin(); it != timers.end();) {
      if (it->dueMs <= now) {
        due.push_back(std::move(*it));
        it = timers.erase(it);
      } else {
        ++it;
      }
    }
    for (Timer& t : due) t.fn();
    if (downUntil >= 0 && now >= downUntil) {
      downUntil = -1;
      openBus();
    }
    tick();
    process();
  }
  closeBus();
}

void BluezDouble::Impl::process() {
  if (!bus) return;
  // The cap of 1000 keeps a steady stream of messages from starving commands and timers. Zero
  // (nothing left) and a negative result (an error) both end the loop.
  for (int i = 0; i < 1000 && sd_bus_process(bus, nullptr) > 0; ++i) {
  }
}

void BluezDouble::Impl::openBus() {
  sd_bus* b = nullptr;
  if (sd_bus_new(&b) < 0) return;
  sd_bus_set_address(b, address.c_str());
  // Set before the start: as a bus client sd-bus says Hello to the daemon, and descriptors can be
  // passed only if both ends agree on it while connecting.
  sd_bus_set_bus_client(b, 1);
  sd_bus_negotiate_fds(b, 1);
  if (sd_bus_start(b) < 0) {
    sd_bus_flush_close_unref(b);
    return;
  }
  bus = b;
  // Registered before the name is requested, so that a client that finds org.bluez gets its calls
  // answered. The fallback on "/" covers the paths below it too, so objects need no registration
  // of their own.
  sd_bus_add_fallback(bus, &fallback, "/", &Impl::onCall, this);
  if (sd_bus_request_name(bus, "org.bluez", 0) < 0) {
    std::fprintf(stderr, "bluez double: can't own org.bluez\n");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    owning = true;
    changed.notify_all();
  }
  // As bluetoothd starts: its adapters, then the devices it remembers.
  for (auto& [name, a] : adapters) publishAdapter(a);
  for (auto& d : devs)
    if (d->setup.cached) publishDevice(*d, false);
}

void BluezDouble::Impl::closeBus() {
  if (fallback) fallback = sd_bus_slot_unref(fallback);
  if (bus) sd_bus_flush_close_unref(bus);
  bus = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  owning = false;
}

void BluezDouble::Impl::emitAdded(const std::string& path, const Interfaces& ifaces) {
  if (!bus) return;
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_signal(bus, &m, "/", "org.freedesktop.DBus.ObjectManager", "InterfacesAdded") < 0) return;
  sd_bus_message_append_basic(m, 'o', path.c_str());
  bluez::msg::appendInterfaces(m, ifaces);
  sd_bus_send(bus, m, nullptr);
  sd_bus_message_unref(m);
}

void BluezDouble::Impl::addObject(const std::string& path, Interfaces ifaces) {
  // Indexing alone creates an empty entry for an interface without properties, so the signal and
  // GetManagedObjects list it.
  ifaces[kIntrospect];
  ifaces[kProps];
  objects[path] = ifaces;
  emitAdded(path, ifaces);
}

void BluezDouble::Impl::removeObject(const std::string& path) {
  auto it = objects.find(path);
  if (it == objects.end()) return;
  std::vector<std::string> names;
  for (const auto& [iface, props] : it->second) names.push_back(iface);
  objects.erase(it);
  if (!bus) return;
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_signal(bus, &m, "/", "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved") < 0) return;
  sd_bus_message_append_basic(m, 'o', path.c_str());
  sd_bus_message_open_container(m, 'a', "s");
  for (const std::string& s : names) sd_bus_message_append_basic(m, 's', s.c_str());
  sd_bus_message_close_container(m);
  sd_bus_send(bus, m, nullptr);
  sd_bus_message_unref(m);
}

void BluezDouble::Impl::emitChanged(const std::string& path, const char* iface, const Properties& changedProps,
                                    const std::vector<std::string>& invalidated) {
  if (!bus) return;
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_signal(bus, &m, path.c_str(), kProps, "PropertiesChanged") < 0) return;
  sd_bus_message_append_basic(m, 's', iface);
  bluez::msg::appendDict(m, changedProps);
  sd_bus_message_open_container(m, 'a', "s");
  for (const std::string& s : invalidated) sd_bus_message_append_basic(m, 's', s.c_str());
  sd_bus_message_close_container(m);
  sd_bus_send(bus, m, nullptr);
  sd_bus_message_unref(m);
}

void BluezDouble::Impl::setProp(const std::string& path, const char* iface, const std::string& name, const Value& v) {
  auto it = objects.find(path);
  if (it == objects.end()) return;
  it->second[iface][name] = v;
  emitChanged(path, iface, {{name, v}});
}

// Drops the stored value, so a later Get answers "No such property", and signals the name alone
// without a value. A property that was not there causes no signal.
void BluezDouble::Impl::invalidate(const std::string& path, const char* iface, const std::string& name) {
  auto it = objects.find(path);
  if (it == objects.end() || !it->second[iface].erase(name)) return;
  emitChanged(path, iface, {}, {name});
}

int BluezDouble::Impl::onCall(sd_bus_message* m, void* userdata, sd_bus_error*) {
  return static_cast<Impl*>(userdata)->call(m);
}

// Returns 1, which tells sd-bus the call is handled; the error reaches the caller as the reply,
// not through the return value.
int BluezDouble::Impl::replyError(sd_bus_message* m, const char* name, const char* text) {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  sd_bus_error_set(&e, name, text);
  sd_bus_reply_method_error(m, &e);
  sd_bus_error_free(&e);
  return 1;
}

int BluezDouble::Impl::call(sd_bus_message* m) {
  // The getters return null for a field the message lacks, and a std::string can't be built from
  // null.
  const std::string path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
  const std::string iface = sd_bus_message_get_interface(m) ? sd_bus_message_get_interface(m) : "";
  const std::string member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
  if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
  if (path == "/" && iface == "org.freedesktop.DBus.ObjectManager" && member == "GetManagedObjects") {
    sd_bus_message* r = nullptr;
    sd_bus_message_new_method_return(m, &r);
    sd_bus_message_open_container(r, 'a', "{oa{sa{sv}}}");
    for (const auto& [p, ifs] : objects) {
      sd_bus_message_open_container(r, 'e', "oa{sa{sv}}");
      sd_bus_message_append_basic(r, 'o', p.c_str());
      bluez::msg::appendInterfaces(r, ifs);
      sd_bus_message_close_container(r);
    }
    sd_bus_message_close_container(r);
    sd_bus_send(bus, r, nullptr);
    sd_bus_message_unref(r);
    return 1;
  }
  auto obj = objects.find(path);
  if (obj == objects.end()) return replyError(m, "org.freedesktop.DBus.Error.UnknownObject", "Unknown object");
  if (iface == kProps) return properties(m, member, obj->second, path);
  // An interface the object has but no branch below serves, such as Introspectable, ends in
  // UnknownMethod.
  if (!obj->second.count(iface)) return replyError(m, "org.freedesktop.DBus.Error.UnknownInterface", "Unknown interface");
  if (iface == kAdapter) return adapterCall(m, member, path);
  if (iface == kDevice) return deviceCall(m, member, path);
  if (iface == kChar) return charCall(m, member, path);
  return replyError(m, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method");
}

// Arguments are read in signature order, the interface first, then the name and for Set the value;
// a read moves the message on to the next argument.
int BluezDouble::Impl::properties(sd_bus_message* m, const std::string& member, Interfaces& ifs, const std::string& path) {
  const char* iface = nullptr;
  if (sd_bus_message_read_basic(m, 's', &iface) <= 0 || !iface)
    return replyError(m, "org.freedesktop.DBus.Error.InvalidArgs", "Invalid arguments");
  auto it = ifs.find(iface);
  if (it == ifs.end()) return replyError(m, "org.freedesktop.DBus.Error.InvalidArgs", "No such interface");
  sd_bus_message* r = nullptr;
  if (member == "GetAll") {
    sd_bus_message_new_method_return(m, &r);
    bluez::msg::appendDict(r, it->second);
  } else if (member == "Get") {
    const char* name = nullptr;
    sd_bus_message_read_basic(m, 's', &name);
    auto p = name ? it->second.find(name) : it->second.end();
    if (p == it->second.end()) return replyError(m, "org.freedesktop.DBus.Error.InvalidArgs", "No such property");
    sd_bus_message_new_method_return(m, &r);
    bluez::msg::appendVariant(r, p->second);
  } else if (member == "Set") {
    const char* name = nullptr;
    sd_bus_message_read_basic(m, 's', &name);
    Value v;
    bluez::msg::readVariant(m, &v);
    if (std::string(iface) == kAdapter && name && std::string(name) == "Powered" && v.type == "b") {
      // The path picks the adapter: "/org/bluez/hci0" matches the entry named hci0.
      for (auto& [n, a] : adapters)
        if ("/org/bluez/" + n == path) power(a, v.flag);
      return replyEmpty(m);
    }
    return replyError(m, "org.freedesktop.DBus.Error.PropertyReadOnly", "Property is read-only");
  } else {
    return replyError(m, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method");
  }
  sd_bus_send(bus, r, nullptr);
  sd_bus_message_unref(r);
  return 1;
}

}  // namespace bluezdouble
