/*
 * Checks the reader of interface description text at two levels and compares whole catalogues, so
 * a surplus entry fails a test just as a lacking or wrong one does. The read_idl_file tests go
 * through a real file, which brings in opening, line ends and the cutting of long lines as well as
 * the patterns. The read_idl_line test hands pieces straight to the parser and itself carries the
 * class identifier from one piece to the next.
 */
#include "bridge/idl_reader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "bridge/testing/scratch_file.h"
#include "common/main_class.h"

namespace zelkapp {

// Comparing two catalogue_map objects compares their pairs, which finds this operator through
// func_info's namespace. It must therefore stay in zelkapp itself: argument-dependent lookup does
// not search the unnamed namespace below. A field added to func_info has to be added here too, or
// the tests ignore it.
bool operator==(const func_info& a, const func_info& b) {
  return a.clsid == b.clsid && a.func_name == b.func_name && a.in_type == b.in_type &&
         a.out_type == b.out_type;
}

// gtest finds this by argument type when it prints a catalogue that did not match; without it, an
// entry would appear as raw bytes.
void PrintTo(const func_info& info, std::ostream* os) {
  *os << "{" << info.clsid << ", " << info.func_name << ", [";
  for (const std::string& type : info.in_type) *os << type << " ";
  *os << "], " << info.out_type << "}";
}

namespace {

using testing::scratch_file;

// Has to stay equal to the identifier spelled out in the example text and in the CR LF case, whose
// expected entries are built from U.
const std::string U = "1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D";
const std::string V = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

// One entry, keyed by its name as the catalogue keys it.
catalogue_map::value_type entry(const std::string& clsid, const std::string& name,
                                std::vector<std::string> in_type, const std::string& out_type) {
  // The name goes in twice, as the key and as func_name, so a comparison also fails when the
  // reader files an entry under a key other than its own name.
  return {name, func_info{clsid, name, std::move(in_type), out_type}};
}

// Fills text up to size bytes with blanks. The text must not be longer than size: the subtraction
// is unsigned and would wrap to a huge count.
std::string padded(const std::string& text, size_t size) {
  return text + std::string(size - text.size(), ' ');
}

// Used to fill a line without passing the 1023-byte limit: 330 times "[in" is 990 bytes, and with
// the 13 of "HRESULT Busy(" the line has 1003, so it is searched as one piece.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The text is a std::string rather than a C string so that a case can hold a NUL byte.
struct idl_case {
  const char* name;
  std::string text;
  catalogue_map catalogue;
};

const char* const example =
    "[uuid(1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D), dual]\n"
    "HRESULT SignText([in] BSTR text, [in] LONG flags, [in] VARIANT_BOOL detached, "
    "[out, retval] BSTR* result);\n"
    "HRESULT Reset();\n";

TEST(read_idl_file, builds_the_catalogue_that_each_text_gives) {
  // Reset has no entry because a method line without an [out...] marker and a type word after it
  // is not recorded.
  const catalogue_map example_catalogue{
      entry(U, "SignText", {"BSTR", "LONG", "VARIANT_BOOL"}, "BSTR")};
  // The split case puts HRESULT in a piece of exactly 1023 bytes and the marker in the next, so
  // neither records Split. In the case after it, 1003 blanks leave room for 20 of V's 36
  // characters, so no piece holds a whole identifier and Tail stays under U. Takes gets LONG
  // twice: the argument pattern runs on from [in] to the bracket that closes [out, retval], and
  // the result search starts again at the beginning of the line. The NUL case passes its length,
  // 37, because the text would otherwise end at the NUL.
  const idl_case cases[] = {
      {"the three example lines", example, example_catalogue},
      {"a method above the first class identifier",
       "HRESULT Early([out, retval] LONG* r);\n"
       "uuid(" +
           U +
           ")\n"
           "HRESULT Late([out, retval] LONG* r);\n",
       {entry(U, "Late", {}, "LONG")}},
      {"methods without a result marker",
       "uuid(" + U +
           ")\n"
           "HRESULT Reset();\n"
           "HRESULT Flush([in] LONG how);\n"
           "HRESULT IsReady([out, retval] VARIANT_BOOL* ok);\n",
       {entry(U, "IsReady", {}, "VARIANT_BOOL")}},
      {"a class identifier line that holds HRESULT, and the first identifier on it",
       "uuid(" + U +
           ")\n"
           "[uuid(" +
           V + ")] HRESULT Inline([out, retval] LONG* r); uuid(" + U +
           ")\n"
           "HRESULT After([out, retval] SHORT* r);\n",
       {entry(V, "After", {}, "SHORT")}},
      {"a new class identifier between two methods",
       "uuid(" + U +
           ")\n"
           "HRESULT First([out, retval] LONG* r);\n"
           "uuid(" +
           V +
           ")\n"
           "HRESULT Second([out, retval] LONG* r);\n",
       {entry(U, "First", {}, "LONG"), entry(V, "Second", {}, "LONG")}},
      {"a name given twice: the later line wins entirely",
       "uuid(" + U +
           ")\n"
           "HRESULT Twice([in] BSTR a, [in] BSTR b, [out, retval] BSTR* r);\n"
           "uuid(" +
           V +
           ")\n"
           "HRESULT Twice([in] SHORT a, [out, retval] VARIANT_BOOL* r);\n",
       {entry(V, "Twice", {"SHORT"}, "VARIANT_BOOL")}},
      {"a 1023-byte split between HRESULT and its result marker",
       "uuid(" + U + ")\n" + padded("HRESULT Split([in] BSTR s, ", 1023) +
           "[out, retval] LONG* r);\n"
           "HRESULT Whole([out, retval] LONG* r);\n",
       {entry(U, "Whole", {}, "LONG")}},
      {"each piece of a long line is a line, and an identifier split by it counts for nothing",
       "uuid(" + U + ")\n" + std::string(1003, ' ') + V + " HRESULT Tail([out, retval] BSTR* r);\n",
       {entry(U, "Tail", {}, "BSTR")}},
      {"any white space before the name, which ends at a non-word character",
       "uuid(" + U +
           ")\n"
           "HRESULT\t\tTabbed([out, retval] LONG* r);\n"
           "HRESULT \t Name_2-x([out, retval] LONG* r);\n"
           "HRESULTs and HRESULT Later([out, retval] LONG* r);\n",
       {entry(U, "Tabbed", {}, "LONG"), entry(U, "Name_2", {}, "LONG"),
        entry(U, "Later", {}, "LONG")}},
      {"lower-case hresult", "uuid(" + U + ")\nhresult Lower([out, retval] LONG* r);\n", {}},
      {"lower-case hexadecimal identifiers are read as ordinary lines",
       "uuid(1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d) HRESULT None([out, retval] LONG* r);\n"
       "uuid(" +
           U +
           ")\n"
           "uuid(0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0) HRESULT Kept([out, retval] LONG* r);\n",
       {entry(U, "Kept", {}, "LONG")}},
      {"an argument of another type is passed over up to the next type word",
       "uuid(" + U +
           ")\n"
           "HRESULT Skips([in] VARIANT v, [in] BSTR s, [out, retval] LONG* r);\n"
           "HRESULT Takes([in] VARIANT v, [out, retval] LONG* r);\n",
       {entry(U, "Skips", {"BSTR"}, "LONG"), entry(U, "Takes", {"LONG"}, "LONG")}},
      {"[in, out] marks an argument, never the result",
       "uuid(" + U +
           ")\n"
           "HRESULT InOut([in, out] BSTR* s, [out, retval] SHORT* r);\n"
           "HRESULT OnlyInOut([in, out] BSTR* s);\n",
       {entry(U, "InOut", {"BSTR"}, "SHORT")}},
      {"type words match as prefixes",
       "uuid(" + U +
           ")\n"
           "HRESULT Prefix([in] LONGLONG a, [in]BSTRING b, [out, retval] LONGLONG* r);\n",
       {entry(U, "Prefix", {"LONG", "BSTR"}, "LONG")}},
      {"CR LF line ends",
       "[uuid(1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D), dual]\r\n"
       "HRESULT SignText([in] BSTR text, [in] LONG flags, [in] VARIANT_BOOL detached, "
       "[out, retval] BSTR* result);\r\n"
       "HRESULT Reset();\r\n",
       example_catalogue},
      {"Ctrl-Z ends the file",
       "uuid(" + U +
           ")\r\n"
           "HRESULT Kept([out, retval] LONG* r);\r\n"
           "\x1A\r\n"
           "HRESULT Dropped([out, retval] LONG* r);\r\n",
       {entry(U, "Kept", {}, "LONG")}},
      {"bytes above 0x7F are neither word characters nor white space",
       "uuid(" + U +
           ")\n"
           "HRESULT Sign\xE9([out, retval] LONG* r);\n"
           "HRESULT\xA0NoBreak([out, retval] LONG* r);\n",
       {entry(U, "Sign", {}, "LONG")}},
      {"a NUL byte ends the text of its line",
       "uuid(" + U + ")\n" + std::string("HRESULT Cut(\0[out, retval] LONG* r);\n", 37) +
           "HRESULT Next([out, retval] LONG* r);\n",
       {entry(U, "Next", {}, "LONG")}},
      {"lines that make the patterns work hard end nothing",
       "uuid(" + U +
           ")\n"
           "HRESULT Busy(" +
           repeated("[in", 330) +
           "\n"
           "HRESULT" +
           std::string(1000, ' ') + "\n" + repeated("[out]", 200) +
           "\n"
           "HRESULT After([out, retval] LONG* r);\n",
       {entry(U, "After", {}, "LONG")}},
      {"an empty file", "", {}},
  };
  for (const idl_case& c : cases) {
    // The bytes are written in binary mode, so CR LF, Ctrl-Z and NUL reach the reader exactly as
    // the case spells them.
    scratch_file file(c.text);
    // A new catalogue for each case, since the reader only adds and replaces and entries of an
    // earlier case would remain.
    catalogue_map catalogue;
    EXPECT_EQ(read_idl_file(file.path(), catalogue), 0) << c.name;
    EXPECT_EQ(catalogue, c.catalogue) << c.name;
  }
}

TEST(read_idl_file, adds_and_replaces_entries_and_removes_none) {
  scratch_file file("uuid(" + V +
                    ")\n"
                    "HRESULT Known([in] SHORT s, [out, retval] BSTR* r);\n"
                    "HRESULT Added([out, retval] LONG* r);\n");
  // Known differs from the file's line in class, argument and result, so the comparison shows that
  // the whole entry is replaced and not merged. Other is not in the file and has to survive.
  catalogue_map catalogue{entry(U, "Known", {"LONG"}, "LONG"), entry(U, "Other", {}, "BSTR")};
  EXPECT_EQ(read_idl_file(file.path(), catalogue), 0);
  // The extra parentheses keep the preprocessor from splitting the macro's argument at the commas
  // inside the braces.
  EXPECT_EQ(catalogue,
            (catalogue_map{entry(V, "Added", {}, "LONG"), entry(V, "Known", {"SHORT"}, "BSTR"),
                           entry(U, "Other", {}, "BSTR")}));
}

TEST(read_idl_file, a_missing_file_gives_1_and_leaves_the_catalogue_as_it_was) {
  scratch_file file(example);
  // The folder exists and only the file in it does not, so the failure comes from the file name
  // alone.
  const std::string missing = file.folder() + "/missing.idl";
  catalogue_map empty;
  EXPECT_EQ(read_idl_file(missing.c_str(), empty), 1);
  EXPECT_TRUE(empty.empty());
  // A catalogue that already holds an entry is needed as well: a reader that cleared it before
  // opening the file would still pass the check on the empty one.
  const catalogue_map before{entry(U, "Held", {}, "LONG")};
  catalogue_map held = before;
  EXPECT_EQ(read_idl_file(missing.c_str(), held), 1);
  EXPECT_EQ(held, before);
  EXPECT_EQ(read_idl_file(file.folder().c_str(), held), 1) << "a folder is no file";
  EXPECT_EQ(held, before);
}

// The line parser alone, as the fuzz target drives it: pieces that are not
// NUL-terminated, searched only up to their end.
TEST(read_idl_line, searches_only_its_piece_and_keeps_the_class_identifier_between_pieces) {
  // uuid_after is checked apart from the catalogue because a piece can change the current
  // identifier without recording anything.
  struct line_case {
    const char* name;
    std::vector<std::string> pieces;
    std::string uuid_after;
    catalogue_map catalogue;
  };
  const std::string method = "HRESULT Get([in] SHORT s, [out, retval] LONG* r);";
  // An identifier ends the search of its piece, so the method beside it is not recorded. The cut
  // method has its SHORT argument matched but is dropped for want of a result, before anything is
  // inserted.
  const line_case cases[] = {
      {"an identifier, then a method",
       {"uuid(" + U + ")", method},
       U,
       {entry(U, "Get", {"SHORT"}, "LONG")}},
      {"a method before any identifier", {method, "uuid(" + U + ")"}, U, {}},
      {"a later identifier for the methods below it",
       {"uuid(" + U + ")", "uuid(" + V + ")", method},
       V,
       {entry(V, "Get", {"SHORT"}, "LONG")}},
      {"an identifier line that also holds a method", {"uuid(" + U + ") " + method}, U, {}},
      {"an empty piece", {"uuid(" + U + ")", "", method}, U, {entry(U, "Get", {"SHORT"}, "LONG")}},
      {"a method cut before its result", {"uuid(" + U + ")", "HRESULT Get([in] SHORT s,"}, U, {}},
  };
  for (const line_case& c : cases) {
    // Both live as long as the case, not the piece: the identifier set by one piece has to be
    // there for the next, and must not leak into the next case.
    std::string cur_uuid;
    catalogue_map catalogue;
    for (const std::string& piece : c.pieces) {
      // The bytes past the piece's end would make another entry if they were read.
      const std::string held = piece + "HRESULT Beyond([out, retval] BSTR* b);";
      // The end pointer stops at the piece's own size. Reading on would record Beyond for the
      // empty piece, and would give the cut Get the BSTR result of Beyond.
      read_idl_line(held.data(), held.data() + piece.size(), cur_uuid, catalogue);
    }
    EXPECT_EQ(cur_uuid, c.uuid_after) << c.name;
    EXPECT_EQ(catalogue, c.catalogue) << c.name;
  }
}

// The sample COM.idl of the certificate component, which the test programs
// find in their working directory.
TEST(read_idl_file, reads_the_sample_interface_of_the_certificate_component) {
  const std::string cert = main_class_id;
  const std::string seal = "9F1B3D5E-2A4C-4E6F-8B0D-1C3E5A7B9D2F";
  // The same identifier as the class in test_component.cpp whose creation a test can hold back.
  const std::string slow = "AF8B7A6C-CD9E-4FB0-A1D2-5D6E7F8091A2";
  // SOF_ListenUKey and SOF_EnableLoginWindow belong here although requests cannot call them: the
  // reader records them like other methods, and call_component_method is what turns them away. A
  // recordable method added to the sample file needs an entry here too.
  const catalogue_map expected{
      entry(cert, "SOF_ChangePassWd", {"BSTR", "BSTR", "BSTR"}, "VARIANT_BOOL"),
      entry(cert, "SOF_DecryptData", {"BSTR", "BSTR"}, "BSTR"),
      entry(cert, "SOF_EnableLoginWindow", {"LONG"}, "LONG"),
      entry(cert, "SOF_EncryptData", {"BSTR", "BSTR"}, "BSTR"),
      entry(cert, "SOF_ExportUserCert", {"BSTR"}, "BSTR"),
      entry(cert, "SOF_GenRandom", {"SHORT"}, "BSTR"),
      entry(cert, "SOF_GetCertInfo", {"BSTR", "SHORT"}, "BSTR"),
      entry(cert, "SOF_GetPinRetryCount", {"BSTR"}, "LONG"),
      entry(cert, "SOF_GetSignMethod", {}, "LONG"),
      entry(cert, "SOF_GetUserList", {}, "BSTR"),
      entry(cert, "SOF_GetVersion", {}, "BSTR"),
      entry(cert, "SOF_ListenUKey", {"LONG"}, "LONG"),
      entry(cert, "SOF_Login", {"BSTR", "BSTR"}, "VARIANT_BOOL"),
      entry(cert, "SOF_SetSignMethod", {"LONG"}, "LONG"),
      entry(cert, "SOF_SignData", {"BSTR", "BSTR"}, "BSTR"),
      entry(cert, "SOF_SignMessage", {"SHORT", "BSTR", "BSTR"}, "BSTR"),
      entry(cert, "SOF_ValidateCert", {"BSTR"}, "LONG"),
      entry(cert, "SOF_VerifySignedData", {"BSTR", "BSTR", "BSTR"}, "VARIANT_BOOL"),
      entry(seal, "Seal_GetImage", {"BSTR", "LONG"}, "BSTR"),
      entry(seal, "Seal_GetList", {"BSTR"}, "BSTR"),
      entry(slow, "Slow_GetState", {}, "BSTR"),
  };
  catalogue_map catalogue;
  // Stops the test when the file cannot be opened, since comparing an empty catalogue would only
  // bury that cause under a long mismatch.
  ASSERT_EQ(read_idl_file("COM.idl", catalogue), 0);
  EXPECT_EQ(catalogue, expected);
}

}  // namespace
}  // namespace zelkapp
