/*
 * Translates between sd-bus messages and the plain maps and values the host works with. The
 * readers nest as the D-Bus types do: objects hold interfaces, interfaces hold properties, and a
 * property holds a variant, with readVariant at the bottom; the append functions build the same
 * shapes in the other direction. Both sides move a cursor inside the message, so containers must
 * be entered and left in strict order. False means the message didn't have the expected shape or a
 * call failed; output filled up to then stays.
 */
#include "hosts/bluez/BluezMessages.h"

namespace bluez::msg {

namespace {

// False covers both the end of the enclosing array and an error, which is what lets the callers
// loop on it. The text is copied because the pointer refers to memory of the message.
bool readString(sd_bus_message* m, char type, std::string* out) {
  const char* s = nullptr;
  if (sd_bus_message_read_basic(m, type, &s) <= 0) return false;
  *out = s ? s : "";
  return true;
}

}  // namespace

// Peeks at the signature first, because entering a variant requires naming its contents. The
// signature is kept in type and tells which field of Value is filled.
bool readVariant(sd_bus_message* m, Value* out) {
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || !contents) return false;
  if (sd_bus_message_enter_container(m, 'v', contents) <= 0) return false;
  const std::string sig = contents;
  *out = Value{};
  out->type = sig;
  bool ok = true;
  if (sig == "s" || sig == "o" || sig == "g") {
    ok = readString(m, sig[0], &out->text);
  } else if (sig == "b") {
    // sd-bus stores a D-Bus boolean in an int, so a C++ bool would be too small a target.
    int b = 0;
    ok = sd_bus_message_read_basic(m, 'b', &b) > 0;
    out->flag = b != 0;
  } else if (sig == "y") {
    uint8_t v = 0;
    ok = sd_bus_message_read_basic(m, 'y', &v) > 0;
    out->number = v;
  } else if (sig == "n") {
    int16_t v = 0;
    ok = sd_bus_message_read_basic(m, 'n', &v) > 0;
    out->number = v;
  } else if (sig == "q") {
    uint16_t v = 0;
    ok = sd_bus_message_read_basic(m, 'q', &v) > 0;
    out->number = v;
  } else if (sig == "i") {
    int32_t v = 0;
    ok = sd_bus_message_read_basic(m, 'i', &v) > 0;
    out->number = v;
  } else if (sig == "u") {
    uint32_t v = 0;
    ok = sd_bus_message_read_basic(m, 'u', &v) > 0;
    out->number = v;
  } else if (sig == "ay") {
    const void* p = nullptr;
    size_t n = 0;
    ok = sd_bus_message_read_array(m, 'y', &p, &n) >= 0;
    // The array pointer refers into the message, so the bytes are copied out; an empty array
    // leaves bytes empty and still succeeds.
    if (ok && n > 0) out->bytes.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  } else if (sig == "as" || sig == "ao") {
    // Skipping the leading 'a' gives the element type: "ao" enters with "o" and reads with 'o'.
    ok = sd_bus_message_enter_container(m, 'a', sig.c_str() + 1) > 0;
    std::string s;
    while (ok && readString(m, sig[1], &s)) out->texts.push_back(s);
    // The loop above also stops on a read error; leaving the array fails if elements remain
    // unread, so a partial list isn't reported as complete.
    if (ok) ok = sd_bus_message_exit_container(m) >= 0;
  } else {
    // A type not handled here, such as "a{qv}", is no error: the value is skipped to keep the
    // cursor right, and the empty type tells readProperties to leave the property out.
    out->type.clear();
    ok = sd_bus_message_skip(m, contents) >= 0;
  }
  return sd_bus_message_exit_container(m) >= 0 && ok;
}

// Adds to the map given: a name already there is overwritten, others stay.
bool readProperties(sd_bus_message* m, Properties* out) {
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return false;
  for (;;) {
    const int r = sd_bus_message_enter_container(m, 'e', "sv");
    if (r < 0) return false;
    // Zero marks the end of the array, a negative result a fault; the array itself must still be
    // left so that the caller can read what follows.
    if (r == 0) break;
    std::string name;
    Value v;
    if (!readString(m, 's', &name) || !readVariant(m, &v)) return false;
    if (!v.type.empty()) (*out)[name] = std::move(v);
    if (sd_bus_message_exit_container(m) < 0) return false;
  }
  return sd_bus_message_exit_container(m) >= 0;
}

bool readInterfaces(sd_bus_message* m, Interfaces* out) {
  if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") <= 0) return false;
  for (;;) {
    const int r = sd_bus_message_enter_container(m, 'e', "sa{sv}");
    if (r < 0) return false;
    if (r == 0) break;
    std::string iface;
    if (!readString(m, 's', &iface)) return false;
    // Indexing creates the entry first, so an interface without properties still appears in the
    // map.
    if (!readProperties(m, &(*out)[iface])) return false;
    if (sd_bus_message_exit_container(m) < 0) return false;
  }
  return sd_bus_message_exit_container(m) >= 0;
}

bool readInterfacesAdded(sd_bus_message* m, std::string* path, Interfaces* ifaces) {
  return readString(m, 'o', path) && readInterfaces(m, ifaces);
}

bool readInterfacesRemoved(sd_bus_message* m, std::string* path, std::vector<std::string>* ifaces) {
  if (!readString(m, 'o', path)) return false;
  if (sd_bus_message_enter_container(m, 'a', "s") <= 0) return false;
  std::string s;
  while (readString(m, 's', &s)) ifaces->push_back(s);
  return sd_bus_message_exit_container(m) >= 0;
}

// Reads the three arguments of the signal in their fixed order: interface, changed values, names
// of invalidated properties.
bool readPropertiesChanged(sd_bus_message* m, std::string* iface, Properties* changed,
                           std::vector<std::string>* invalidated) {
  if (!readString(m, 's', iface) || !readProperties(m, changed)) return false;
  if (sd_bus_message_enter_container(m, 'a', "s") <= 0) return true;  // the list is optional to us
  std::string s;
  while (readString(m, 's', &s)) invalidated->push_back(s);
  return sd_bus_message_exit_container(m) >= 0;
}

// Hands over objects one by one while reading, so fn may already have run for earlier objects when
// the result is false.
bool readManagedObjects(sd_bus_message* m, const std::function<void(const std::string&, const Interfaces&)>& fn) {
  if (sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}") <= 0) return false;
  for (;;) {
    const int r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}");
    if (r < 0) return false;
    if (r == 0) break;
    std::string path;
    Interfaces ifaces;
    if (!readString(m, 'o', &path) || !readInterfaces(m, &ifaces)) return false;
    fn(path, ifaces);
    if (sd_bus_message_exit_container(m) < 0) return false;
  }
  return sd_bus_message_exit_container(m) >= 0;
}

// Needs v.type set to one of the signatures below. After false the containers opened so far stay
// open, so the message is no longer fit to send.
bool appendVariant(sd_bus_message* m, const Value& v) {
  if (sd_bus_message_open_container(m, 'v', v.type.c_str()) < 0) return false;
  int r = 0;
  const char t = v.type.empty() ? 0 : v.type[0];
  if (v.type == "s" || v.type == "o" || v.type == "g") {
    r = sd_bus_message_append_basic(m, t, v.text.c_str());
  } else if (v.type == "b") {
    const int b = v.flag ? 1 : 0;
    r = sd_bus_message_append_basic(m, 'b', &b);
  } else if (v.type == "y") {
    const uint8_t x = static_cast<uint8_t>(v.number);
    r = sd_bus_message_append_basic(m, 'y', &x);
  } else if (v.type == "n") {
    const int16_t x = static_cast<int16_t>(v.number);
    r = sd_bus_message_append_basic(m, 'n', &x);
  } else if (v.type == "q") {
    const uint16_t x = static_cast<uint16_t>(v.number);
    r = sd_bus_message_append_basic(m, 'q', &x);
  } else if (v.type == "i") {
    const int32_t x = static_cast<int32_t>(v.number);
    r = sd_bus_message_append_basic(m, 'i', &x);
  } else if (v.type == "u") {
    const uint32_t x = static_cast<uint32_t>(v.number);
    r = sd_bus_message_append_basic(m, 'u', &x);
  } else if (v.type == "ay") {
    r = sd_bus_message_append_array(m, 'y', v.bytes.data(), v.bytes.size());
  } else if (v.type == "as" || v.type == "ao") {
    r = sd_bus_message_open_container(m, 'a', v.type.c_str() + 1);
    // The first failure stays in r and stops further appends, and the closing calls are then
    // skipped.
    for (const std::string& s : v.texts)
      if (r >= 0) r = sd_bus_message_append_basic(m, v.type[1], s.c_str());
    if (r >= 0) r = sd_bus_message_close_container(m);
  } else {
    return false;
  }
  return r >= 0 && sd_bus_message_close_container(m) >= 0;
}

// An empty map still writes a valid empty a{sv}, which subscribe relies on for AcquireNotify;
// flushWrites passes a single "type" entry for WriteValue.
bool appendDict(sd_bus_message* m, const Properties& props) {
  if (sd_bus_message_open_container(m, 'a', "{sv}") < 0) return false;
  for (const auto& [name, v] : props) {
    if (sd_bus_message_open_container(m, 'e', "sv") < 0) return false;
    if (sd_bus_message_append_basic(m, 's', name.c_str()) < 0 || !appendVariant(m, v)) return false;
    if (sd_bus_message_close_container(m) < 0) return false;
  }
  return sd_bus_message_close_container(m) >= 0;
}

// Writes the shape readInterfaces takes in, a{sa{sv}}, with appendDict supplying the inner
// dictionary.
bool appendInterfaces(sd_bus_message* m, const Interfaces& ifaces) {
  if (sd_bus_message_open_container(m, 'a', "{sa{sv}}") < 0) return false;
  for (const auto& [iface, props] : ifaces) {
    if (sd_bus_message_open_container(m, 'e', "sa{sv}") < 0) return false;
    if (sd_bus_message_append_basic(m, 's', iface.c_str()) < 0 || !appendDict(m, props)) return false;
    if (sd_bus_message_close_container(m) < 0) return false;
  }
  return sd_bus_message_close_container(m) >= 0;
}

}  // namespace bluez::msg
