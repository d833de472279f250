// Job: the settings file that --config names: what a deployment sets once, in JSON or INI.
// Owner: the caller owns the result.
// Threads: any; a pure function of the file's bytes, no lock.
#ifndef ZELKAPP_WSHOST_CONFIG_SETTINGS_FILE_H_
#define ZELKAPP_WSHOST_CONFIG_SETTINGS_FILE_H_

#include <string>

#include "wshost/config/settings.h"

namespace zelkapp {
namespace wshost {

// The names are those of the settings table without their leading "--". JSON:
// one object; a repeatable setting may be an array, a number a JSON number or
// a string. INI: "name = value" lines, "#" and ";" comment lines, an optional
// [wshost] header, a repeatable setting on several lines. Every value is read
// by the table's own apply_setting, so a file takes exactly what the command
// line takes.
//
// Reads the file at path (UTF-8, as the command line names it) into
// settings, on top of what they hold. False with a one-line reason that
// names the file and, where there is one, the line: "wshost.ini:3: unknown
// setting "prot"". The format follows the extension (.json, or .ini, .conf,
// .cfg), else the content (JSON when it starts with "{").
bool read_settings_file(const std::string& path, host_settings& settings, std::string& error);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_CONFIG_SETTINGS_FILE_H_
