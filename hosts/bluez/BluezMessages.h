// BluezMessages: the few D-Bus shapes that BlueZ's object manager and properties speak, read and
// written with sd-bus: a{sv} property dictionaries, a{sa{sv}} interface sets, the signals
// InterfacesAdded (oa{sa{sv}}), InterfacesRemoved (oas) and PropertiesChanged (sa{sv}as), and the
// reply of GetManagedObjects (a{oa{sa{sv}}}). Values keep their D-Bus type, so a writer says
// exactly what it sends ("n" for an RSSI, "q" for an MTU, "ay" for a Value).
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bluez::msg {

struct Value {
  std::string type;  // D-Bus signature of the value: "s", "o", "b", "y", "n", "q", "i", "u", "ay", "as", "ao"
  std::string text;
  bool flag = false;
  int64_t number = 0;
  std::vector<uint8_t> bytes;
  std::vector<std::string> texts;

  static Value string(std::string s) { Value v; v.type = "s"; v.text = std::move(s); return v; }
  static Value path(std::string s) { Value v; v.type = "o"; v.text = std::move(s); return v; }
  static Value boolean(bool b) { Value v; v.type = "b"; v.flag = b; return v; }
  static Value int16(int n) { Value v; v.type = "n"; v.number = n; return v; }
  static Value uint16(int n) { Value v; v.type = "q"; v.number = n; return v; }
  static Value uint32(int64_t n) { Value v; v.type = "u"; v.number = n; return v; }
  static Value byteArray(std::vector<uint8_t> b) { Value v; v.type = "ay"; v.bytes = std::move(b); return v; }
  static Value strings(std::vector<std::string> s) { Value v; v.type = "as"; v.texts = std::move(s); return v; }
};
using Properties = std::map<std::string, Value>;
using Interfaces = std::map<std::string, Properties>;

inline const Value* find(const Properties& props, const char* name) {
  auto it = props.find(name);
  return it == props.end() ? nullptr : &it->second;
}

// Reads one variant at the message's position; values of other types are skipped (type "").
bool readVariant(sd_bus_message* m, Value* out);
// a{sv}
bool readProperties(sd_bus_message* m, Properties* out);
// a{sa{sv}}
bool readInterfaces(sd_bus_message* m, Interfaces* out);
bool readInterfacesAdded(sd_bus_message* m, std::string* path, Interfaces* ifaces);
bool readInterfacesRemoved(sd_bus_message* m, std::string* path, std::vector<std::string>* ifaces);
bool readPropertiesChanged(sd_bus_message* m, std::string* iface, Properties* changed, std::vector<std::string>* invalidated);
// Calls fn for each object of a GetManagedObjects reply.
bool readManagedObjects(sd_bus_message* m, const std::function<void(const std::string&, const Interfaces&)>& fn);

bool appendVariant(sd_bus_message* m, const Value& v);
// a{sv}, in the map's order.
bool appendDict(sd_bus_message* m, const Properties& props);
// a{sa{sv}}
bool appendInterfaces(sd_bus_message* m, const Interfaces& ifaces);

}  // namespace bluez::msg
