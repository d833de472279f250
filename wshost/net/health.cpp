/*
 * Copies the figures into a JsonCpp tree and writes it as one line of text. JsonCpp keeps an
 * object's members sorted by name, so the order of the assignments does not show in the answer.
 */
#include "wshost/net/health.h"

#include <json/json.h>

namespace zelkapp {
namespace wshost {

std::string health_json(const health_info& info) {
  Json::Value doc(Json::objectValue);
  doc["version"] = info.version;
  doc["module_loaded"] = info.module_loaded;
  doc["table_checked"] = info.table_checked;
  doc["com_idl_found"] = info.com_idl_found;
  // The width of size_t depends on the platform; the cast settles which Json::Value constructor is
  // used.
  doc["com_idl_methods"] = static_cast<Json::UInt64>(info.com_idl_methods);
  doc["com_idl_problem"] = info.com_idl_problem;
  doc["main_class_registered"] = info.main_class_registered;
  doc["connections"] = static_cast<Json::UInt64>(info.connections);
  doc["calls_running"] = static_cast<Json::UInt64>(info.calls_running);
  doc["longest_call_ms"] = static_cast<Json::UInt64>(info.longest_call_ms);
  doc["request_log_dropped"] = static_cast<Json::UInt64>(info.request_log_dropped);
  doc["host_log_dropped"] = static_cast<Json::UInt64>(info.host_log_dropped);
  // Created as an object so that an empty map still gives an object, not null.
  Json::Value sources(Json::objectValue);
  for (const auto& source : info.settings_source) sources[source.first] = source.second;
  doc["settings_source"] = sources;
  doc["peer_check"] = info.peer_check;
  doc["port"] = info.port;
  Json::Value ports(Json::objectValue);
  ports["first"] = info.ports_first;
  ports["count"] = info.ports_count;
  // Likewise an array even when no port was taken. A range of 3 from 8780 with its first port held
  // gives count 3, first 8780 and taken [8780].
  Json::Value taken(Json::arrayValue);
  for (const unsigned short p : info.ports_taken) taken.append(p);
  ports["taken"] = taken;
  doc["ports"] = ports;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, doc) + "\n";
}

}  // namespace wshost
}  // namespace zelkapp
