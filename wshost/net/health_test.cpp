// /health answers one compact JSON object with its members in name order, so
// that scripts and people comparing two answers see the same text. What it
// says of COM.idl and the main class is what the host finds at start, and its
// banner says the same.
#include "wshost/net/health.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "common/testing/case_name.h"
#include "wshost/platform/start_facts.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zelkapp {
namespace wshost {
namespace {

namespace fs = std::filesystem;
using zelkapp::testing::case_name;

// Fields are set in declaration style and come out sorted: settings_source is given port before
// allow-origin and is expected the other way round. The three ports_ fields are expected as one
// nested object, and the text ends in a newline. The whole string is compared, so a new member in
// the answer breaks this test until it is added here.
TEST(health_json, names_every_field_in_order) {
  health_info info;
  info.version = "0.1.0";
  info.module_loaded = true;
  info.table_checked = true;
  info.com_idl_found = true;
  info.com_idl_methods = 12;
  info.com_idl_problem = "utf-16";
  info.main_class_registered = true;
  info.connections = 3;
  info.calls_running = 2;
  info.longest_call_ms = 61234;
  // This count lies above 4294967295, the largest 32-bit value, so a counter or a formatter that
  // cut it to 32 bits would show here.
  info.request_log_dropped = 12345678901ull;
  info.host_log_dropped = 4321;
  info.settings_source = {{"port", "machine policy"}, {"allow-origin", "file"}};
  info.port = 8782;
  info.ports_first = 8780;
  info.ports_count = 10;
  info.ports_taken = {8780, 8781};
  info.peer_check = "off";
  EXPECT_EQ(health_json(info),
            "{\"calls_running\":2,\"com_idl_found\":true,\"com_idl_methods\":12,"
            "\"com_idl_problem\":\"utf-16\",\"connections\":3,\"host_log_dropped\":4321,\"longest_"
            "call_ms\":61234,"
            "\"main_class_registered\":true,\"module_loaded\":true,"
            "\"peer_check\":\"off\",\"port\":8782,"
            "\"ports\":{\"count\":10,\"first\":8780,\"taken\":[8780,8781]},"
            "\"request_log_dropped\":12345678901,"
            "\"settings_source\":{\"allow-origin\":\"file\",\"port\":\"machine policy\"},"
            "\"table_checked\":true,\"version\":\"0.1.0\"}\n");
}

// A health_info nobody has filled in must already be valid to print. Each piece searched for ends
// in its comma, which pins the whole value: "com_idl_methods":0, would not match a number that
// merely began with 0. ports_count is expected to start at 1, not 0.
TEST(health_json, starts_from_nothing_found_and_nothing_dropped) {
  const std::string doc = health_json(health_info());
  for (const char* member :
       {"\"calls_running\":0,", "\"longest_call_ms\":0,", "\"com_idl_found\":false,",
        "\"com_idl_methods\":0,", "\"com_idl_problem\":\"\",", "\"main_class_registered\":false,",
        "\"request_log_dropped\":0,", "\"host_log_dropped\":0,",
        "\"ports\":{\"count\":1,\"first\":0,\"taken\":[]},"})
    EXPECT_NE(doc.find(member), std::string::npos) << member << " in " << doc;
}

// A folder of its own, removed at the end of the test.
struct scratch_folder {
  // The initialiser runs before the constructor's body, so the path is settled when the folder is
  // created. The random number keeps test processes running side by side out of each other's
  // folders.
  fs::path path =
      fs::temp_directory_path() / ("wshost_facts_" + std::to_string(std::random_device{}()));
  scratch_folder() { fs::create_directories(path); }
  ~scratch_folder() {
    // With an error_code remove_all reports most failures instead of throwing; an exception
    // leaving a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Four methods are declared but the cases below expect 3: NoResult has no [out, retval] parameter
// and is not counted. The uuid line matters too, since methods with no class above them count as
// none.
const char* const three_methods =
    "import \"oaidl.idl\";\n"
    "[ uuid(5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D), dual ]\n"
    "interface ICert : IDispatch\n"
    "{\n"
    "    HRESULT SOF_GetVersion([out, retval] BSTR* v);\n"
    "    HRESULT SOF_Login([in] BSTR u, [in] BSTR p, [out, retval] VARIANT_BOOL* ok);\n"
    "    HRESULT NoResult([in] BSTR u);\n"
    "    HRESULT SOF_GetPinRetryCount([in] BSTR u, [out, retval] LONG* n);\n"
    "};\n";

// ASCII text in UTF-16 of either byte order, with or without its byte order mark.
std::string utf16(const std::string& text, bool big_endian, bool with_mark) {
  // Each character becomes two bytes: 'A' is 41 00 in little endian and 00 41 in big endian. The
  // braces build a string of exactly two characters, so the NUL is kept, where a plain C string
  // would end at it.
  std::string wide;
  if (with_mark) wide = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : text) wide += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  return wide;
}

struct idl_case {
  const char* name;
  // What the test puts at COM.idl's path: nothing, a file holding text, or a folder. For none and
  // folder the text is not used.
  enum { none, file, folder } what;
  std::string text;
  bool exists;
  bool read;
  std::size_t methods;
  bool utf16;
  const char* problem;  // /health's com_idl_problem
};

// Existing and being read are separate facts: a folder of that name exists but cannot be read,
// while an empty file is read and lists no methods. A file in UTF-16 counts as read, yet has 0
// methods. The start-up case declares three methods and expects 1. The last case passes its length
// of 16, because the literal holds NULs; they stand at even and odd offsets alike, for instance 2
// and 3, where ASCII in UTF-16 has them at one kind alone.
const idl_case idl_cases[] = {
    {"no file", idl_case::none, "", false, false, 0, false, "missing"},
    {"a folder of that name", idl_case::folder, "", true, false, 0, false, "unreadable"},
    {"an empty file", idl_case::file, "", true, true, 0, false, "no methods"},
    {"methods without a class above them", idl_case::file,
     "HRESULT SOF_GetVersion([out, retval] BSTR* v);\n", true, true, 0, false, "no methods"},
    {"three methods the module can call", idl_case::file, three_methods, true, true, 3, false, ""},
    {"the two that only start-up calls are not counted", idl_case::file,
     "[ uuid(5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D) ]\n"
     "HRESULT SOF_GetVersion([out, retval] BSTR* v);\n"
     "HRESULT SOF_ListenUKey([in] LONG c, [out, retval] LONG* r);\n"
     "HRESULT SOF_EnableLoginWindow([in] LONG e, [out, retval] LONG* r);\n",
     true, true, 1, false, ""},
    {"UTF-8 behind its byte order mark", idl_case::file,
     std::string("\xEF\xBB\xBF") + three_methods, true, true, 3, false, ""},
    {"UTF-16 LE with its byte order mark", idl_case::file, utf16(three_methods, false, true), true,
     true, 0, true, "utf-16"},
    {"UTF-16 BE with its byte order mark", idl_case::file, utf16(three_methods, true, true), true,
     true, 0, true, "utf-16"},
    {"UTF-16 LE told by its NUL bytes", idl_case::file, utf16(three_methods, false, false), true,
     true, 0, true, "utf-16"},
    {"UTF-16 BE told by its NUL bytes", idl_case::file, utf16(three_methods, true, false), true,
     true, 0, true, "utf-16"},
    {"a byte order mark of UTF-16 alone", idl_case::file, "\xFF\xFE", true, true, 0, true,
     "utf-16"},
    {"NUL bytes at both kinds of offset are no UTF-16", idl_case::file,
     std::string("MZ\0\0\x03\0\0\0\x04\0\0\0\xFF\xFF\0\0", 16), true, true, 0, false, "no methods"},
};

// The fixture adds nothing of its own; TEST_P needs a class that carries the parameter, and its
// name becomes the suite's.
class com_idl : public ::testing::TestWithParam<idl_case> {};

// Writes one row's file into a fresh folder, reads it back through read_com_idl and compares each
// fact, then the short text com_idl_problem makes of them.
TEST_P(com_idl, is_counted_as_the_module_reads_it) {
  const idl_case& c = GetParam();
  scratch_folder folder;
  const fs::path file = folder.path / "COM.idl";
  // Binary mode keeps Windows from writing each newline as two bytes, which would shift the byte
  // pairs of the UTF-16 texts. The stream is a temporary, closed at the end of this statement, so
  // the file is complete before it is read.
  if (c.what == idl_case::file) std::ofstream(file, std::ios::binary) << c.text;
  if (c.what == idl_case::folder) fs::create_directory(file);
  const com_idl_facts facts = read_com_idl(file.string());
  EXPECT_EQ(facts.exists, c.exists);
  EXPECT_EQ(facts.read, c.read);
  EXPECT_EQ(facts.methods, c.methods);
  EXPECT_EQ(facts.utf16, c.utf16);
  EXPECT_EQ(com_idl_problem(facts), c.problem);
}

// The last argument makes each test's name from its row. gtest wants these names unique within the
// suite, so two rows must not share one.
INSTANTIATE_TEST_SUITE_P(cases, com_idl, ::testing::ValuesIn(idl_cases), case_name<idl_case>);

struct banner_case {
  const char* name;
  // The rows fill this in member order and leave out the last value, utf16, unless the file is in
  // UTF-16.
  com_idl_facts idl;
  class_registration main_class;
  // Written with a forward slash as DIR/COM.idl; the test swaps in the system's own separator
  // before it compares.
  const char* com_idl_line;
  const char* main_class_line;
};

// Each row pairs a state of COM.idl with a state of the registration, though the two lines do not
// depend on each other. The first flag of the registration tells two kinds of "not registered"
// apart: looked up and not found, which advises regsvr32, and not looked up at all, in a build
// without COM.
const banner_case banner_cases[] = {
    {"everything in place",
     {true, true, 12},
     {true, true, true, "C:\\demo\\zelk_demo_component.dll"},
     "COM.idl: 12 method(s) in DIR/COM.idl",
     "main class {5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D}: registered machine-wide, "
     "C:\\demo\\zelk_demo_component.dll"},
    {"no COM.idl and no registration",
     {false, false, 0},
     {true, false, false, ""},
     "COM.idl: none in DIR: the module knows no methods and answers every call as one to a "
     "method that does not exist",
     "main class {5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D}: not registered: the module cannot "
     "create the component (register it with regsvr32)"},
    {"an unreadable COM.idl and the user's registration",
     {true, false, 0},
     {true, true, false, "C:\\u\\c.dll"},
     "COM.idl: DIR/COM.idl cannot be read: the module knows no methods",
     "main class {5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D}: registered for this user only, "
     "C:\\u\\c.dll (Wine's COM reads only the machine-wide classes)"},
    {"a COM.idl in UTF-16",
     {true, true, 0, true},
     {true, true, true, "C:\\demo\\zelk_demo_component.dll"},
     "COM.idl: DIR/COM.idl is UTF-16; save it as UTF-8 or in the ANSI code page: the module "
     "knows no methods",
     "main class {5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D}: registered machine-wide, "
     "C:\\demo\\zelk_demo_component.dll"},
    {"a COM.idl without methods where there is no COM",
     {true, true, 0},
     {false, false, false, ""},
     "COM.idl: DIR/COM.idl lists no method the module can call",
     "main class {5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D}: not registered (this build has no COM)"},
};

class start_banner_lines : public ::testing::TestWithParam<banner_case> {};

// The whole vector is compared, so the number and the order of the lines count as well as their
// text. The empty second argument stands for no settings file, and then no line about one is
// expected.
TEST_P(start_banner_lines, say_what_the_host_found) {
  const banner_case& c = GetParam();
  start_facts facts;
  const std::vector<std::string> origins = {"http://127.0.0.1:8780", "http://localhost:8780",
                                            "https://app.example.com"};
  facts.com_idl = c.idl;
  facts.main_class = c.main_class;
  std::string file_line = c.com_idl_line;
  // The file's path as this system joins it.
  const std::string::size_type dir = file_line.find("DIR/");
  // The row without a COM.idl says "none in DIR:" with no slash after it, so it is left as it
  // stands.
  if (dir != std::string::npos) {
    // 11 is the length of "DIR/COM.idl", 4 characters and 7. On Windows the replacement reads
    // DIR\COM.idl.
    file_line.replace(dir, 11, (fs::u8path("DIR") / "COM.idl").u8string());
  }
  EXPECT_EQ(start_banner(facts, "", "DIR", origins),
            (std::vector<std::string>{"working folder: DIR", file_line, c.main_class_line,
                                      "allowed origins: http://127.0.0.1:8780, "
                                      "http://localhost:8780, https://app.example.com"}));
}

INSTANTIATE_TEST_SUITE_P(cases, start_banner_lines, ::testing::ValuesIn(banner_cases),
                         case_name<banner_case>);

TEST(start_banner, names_the_settings_file_first) {
  const std::vector<std::string> lines =
      start_banner(start_facts(), "C:\\wshost\\wshost.ini", "DIR", {});
  // ASSERT leaves the test here if there are no lines; front() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "settings file: C:\\wshost\\wshost.ini");
}

#ifdef _WIN32

// A class identifier of the test's own, so that no other test's classes are touched.
const wchar_t test_class[] = L"{0D6C9E1A-3B5F-4E27-8A41-6C2F0B9D7E13}";

// The class's InprocServer32 key under root, removed at the end.
class registered_server {
 public:
  // Creates the key, with any missing keys above it, and writes its default value. A failure of
  // either step is kept in ok_ for the test to ask about, since a constructor cannot use gtest's
  // ASSERT macros.
  registered_server(HKEY root, DWORD type, const std::wstring& value) : root_(root) {
    HKEY key = nullptr;
    ok_ = RegCreateKeyExW(root, (base() + L"\\InprocServer32").c_str(), 0, nullptr, 0, KEY_WRITE,
                          nullptr, &key, nullptr) == ERROR_SUCCESS;
    if (!ok_) return;
    // A null name means the key's default value. The size is in bytes and includes the closing
    // NUL, so an empty path is written as 1 character, 2 bytes on Windows.
    ok_ = RegSetValueExW(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
  }
  // Deletes the class's key with everything below it, and runs even where the constructor failed
  // halfway, so a key created without its value does not stay behind. The result is ignored.
  ~registered_server() { RegDeleteTreeW(root_, base().c_str()); }
  bool ok() const { return ok_; }

 private:
  static std::wstring base() { return std::wstring(L"Software\\Classes\\CLSID\\") + test_class; }
  HKEY root_;
  bool ok_ = false;
};

TEST(class_registration, is_read_from_the_machine_wide_classes) {
  // The cases mean something only if the class is unknown at the start; a key left by a run that
  // was killed would show here.
  EXPECT_FALSE(find_class_registration(test_class).registered) << "left over from another run";
  struct entry {
    const char* name;
    DWORD type;
    std::wstring value;
    bool registered;
    // Left empty where the exact text is not compared, as for the path whose expansion depends on
    // the machine.
    std::string server;
  } cases[] = {
      {"a path", REG_SZ, L"C:\\demo\\zelk_demo_component.dll", true,
       "C:\\demo\\zelk_demo_component.dll"},
      {"a path to expand", REG_EXPAND_SZ, L"%SystemRoot%\\x.dll", true, ""},
      {"an empty path", REG_SZ, L"", false, ""},
  };
  for (const entry& c : cases) {
    // Lives for one turn of the loop, so each case's key is gone before the next one is written.
    const registered_server server(HKEY_LOCAL_MACHINE, c.type, c.value);
    // Writing under HKEY_LOCAL_MACHINE usually takes an administrator. The skip returns from the
    // whole test, and the destructor still cleans up.
    if (!server.ok()) GTEST_SKIP() << "this user may not write the machine-wide classes";
    const class_registration r = find_class_registration(test_class);
    EXPECT_TRUE(r.looked_up) << c.name;
    // A key with an empty path does exist, yet counts as not registered.
    EXPECT_EQ(r.registered, c.registered) << c.name;
    EXPECT_EQ(r.machine_wide, c.registered) << c.name;
    if (!c.server.empty()) {
      EXPECT_EQ(r.server, c.server) << c.name;
    }
    // Where %SystemRoot% leads differs between machines, so the test checks that no percent sign
    // is left and that the file's name survived.
    if (c.type == REG_EXPAND_SZ) {
      EXPECT_EQ(r.server.find('%'), std::string::npos) << r.server;
      EXPECT_NE(r.server.find("x.dll"), std::string::npos) << r.server;
    }
  }
  EXPECT_FALSE(find_class_registration(test_class).registered) << "each key was removed";
}

// Windows shows the user's classes in HKCR, Wine shows the machine's alone;
// either way a class the user registered is never called machine-wide.
TEST(class_registration, of_the_user_alone_is_not_machine_wide) {
  const registered_server server(HKEY_CURRENT_USER, REG_SZ, L"C:\\u\\c.dll");
  // A user can normally write their own classes, so a failure here is an error and not a reason to
  // skip.
  ASSERT_TRUE(server.ok());
  const class_registration r = find_class_registration(test_class);
  EXPECT_TRUE(r.looked_up);
  EXPECT_FALSE(r.machine_wide);
  // Both outcomes are accepted, as the two systems differ; the path is compared only where the
  // class was found.
  if (r.registered) {
    EXPECT_EQ(r.server, "C:\\u\\c.dll");
  }
}

#else

// Without COM the lookup must say that it did not look, which the banner words differently from a
// class that was looked for and not found.
TEST(class_registration, is_not_looked_up_where_there_is_no_com) {
  const class_registration r = main_class_registration();
  EXPECT_FALSE(r.looked_up);
  EXPECT_FALSE(r.registered);
}

#endif

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
