// Any COM.idl text reads to its end, and every entry it records has the form
// the rest of the module relies on: a 36-character class identifier, its own
// name as key, and type words only. The input is cut into the pieces the file
// reader hands the line parser (up to a line feed, at most idl_piece_size
// bytes, the text ending at a NUL), so no file is written per input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "bridge/func_catalogue.h"
#include "bridge/idl_reader.h"

namespace {

bool is_type_word(const std::string& t) {
  return t == "BSTR" || t == "LONG" || t == "SHORT" || t == "VARIANT_BOOL";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* const text = reinterpret_cast<const char*>(data);
  const char* const text_end = text + size;
  zelkapp::catalogue_map catalogue;
  std::string cur_uuid;
  for (const char* piece = text; piece != text_end;) {
    const char* piece_end =
        piece + std::min<std::size_t>(text_end - piece, zelkapp::idl_piece_size);
    if (const void* lf = std::memchr(piece, '\n', piece_end - piece)) {
      piece_end = static_cast<const char*>(lf) + 1;
    }
    const void* nul = std::memchr(piece, '\0', piece_end - piece);
    const char* const line_end = nul ? static_cast<const char*>(nul) : piece_end;
    zelkapp::read_idl_line(piece, line_end, cur_uuid, catalogue);
    piece = piece_end;
  }
  for (const auto& [name, info] : catalogue) {
    if (info.clsid.size() != 36 || info.func_name != name || name.empty() ||
        !is_type_word(info.out_type)) {
      __builtin_trap();
    }
    for (const std::string& t : info.in_type) {
      if (!is_type_word(t)) __builtin_trap();
    }
  }
  return 0;
}
