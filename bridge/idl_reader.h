// Job: reads the method catalogue from an interface description file (COM.idl).
// Owner: the caller owns the catalogue; the reader keeps no state between runs.
// Threads: any, each with its own catalogue; no lock.
#ifndef ZELKAPP_BRIDGE_IDL_READER_H_
#define ZELKAPP_BRIDGE_IDL_READER_H_

#include <string>

#include "bridge/func_catalogue.h"

namespace zelkapp {

// The longest piece of a line the file reader hands to read_idl_line; a longer
// line is searched as several pieces of this many bytes and a last, shorter one.
constexpr int idl_piece_size = 1023;

// Adds or replaces one entry per method line of the file; never removes one.
// The file is not parsed as a grammar: every line, or every 1023-byte piece of
// a longer line, is searched with four patterns, and the class identifier seen
// last applies to the methods below it.
// Returns 1 when the file cannot be opened (the catalogue is then untouched),
// 0 once it has been read to its end. The file is read as Windows reads it in
// text mode on every system: CR LF counts as one line feed and a Ctrl-Z ends it.
int read_idl_file(const char* path, catalogue_map& catalogue);

// Searches one piece of a line, the bytes [begin, end), as read_idl_file does:
// a class identifier on it becomes cur_uuid (and the piece records nothing);
// otherwise a method on it is recorded under cur_uuid, if one has been seen.
// Safe to call from several threads, each with its own cur_uuid and catalogue.
void read_idl_line(const char* begin, const char* end, std::string& cur_uuid,
                   catalogue_map& catalogue);

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_IDL_READER_H_
