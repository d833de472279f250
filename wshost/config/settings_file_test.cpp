// The settings file that --config names: a deployment's file, JSON or INI,
// sets what the command line sets, the command line wins over it, and a file
// the host cannot use stops it with the file, the line and the setting named.
#include "wshost/config/settings_file.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "common/testing/case_name.h"
#include "wshost/config/settings.h"

namespace zelkapp {
namespace wshost {
namespace {

namespace fs = std::filesystem;
using zelkapp::testing::case_name;

// A folder of its own for the files of one test, removed at its end.
class settings_folder {
 public:
  // The number in the name makes it unlikely that tests running at the same time, in one process
  // or in several, share a folder and read each other's wshost.ini.
  settings_folder()
      : path_(fs::temp_directory_path() /
              ("wshost_settings_" + std::to_string(std::random_device{}()))) {
    fs::create_directories(path_);
  }
  // The overload with an error_code reports a failed removal through ec instead of throwing. A
  // destructor is noexcept by default, so an exception here would end the whole test program over
  // a leftover file.
  ~settings_folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Writes bytes to name in the folder; its path as the command line would give it.
  std::string write(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a caller hands its path to parse_settings. Binary mode matters on Windows: text mode
    // would write each "\n" as CR LF, and the rows that test line endings and exact bytes would no
    // longer test what they spell out.
    std::ofstream(path_ / name, std::ios::binary) << bytes;
    return (path_ / name).string();
  }
  // Only joins the names and creates nothing, so a test can use it for a file that must be absent.
  std::string path_of(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One row: bytes go into a file called file_name, and the host must refuse it with exactly the
// file's path followed by says.
struct bad_file {
  const char* name;
  const char* file_name;
  // A std::string, not a const char*, because the bytes may hold NULs: the UTF-16 row passes its
  // length, 6, so that the two zero bytes after "p" and "o" are kept.
  std::string bytes;
  // Starts with ":LINE: " when the fault is on one line, and with ": " when it is the file as a
  // whole, as for UTF-16 or the size limit.
  const char* says;  // what follows the file's path in the error
};

const bad_file bad_files[] = {
    // INI
    {"an unknown name", "wshost.ini", "port = 8781\n\n# the port\nprot = 1\n",
     ":4: unknown setting \"prot\""},
    {"a name written with dashes", "wshost.ini", "--port = 1\n",
     ":1: unknown setting \"--port\" (a file names settings without \"--\")"},
    {"a line without an equals sign", "wshost.ini", "[wshost]\nport 8780\n",
     ":2: expected \"name = value\", not \"port 8780\""},
    {"a line without a name", "wshost.ini", "; limits\n = 5\n",
     ":2: expected \"name = value\", not \"= 5\""},
    {"another section", "wshost.ini", "[wshost]\nport = 1\n[other]\n",
     ":3: unknown section \"[other]\": the file holds the settings of [wshost] only"},
    {"an unclosed section", "wshost.ini", "[wshost\n",
     ":1: expected \"name = value\", not \"[wshost\""},
    {"a word for a number", "wshost.ini", "port = http\n",
     ":1: port takes a whole number from 0 to 65535, not \"http\""},
    {"a number out of range", "wshost.ini", "max-connections = 0\n",
     ":1: max-connections takes a whole number from 1 to 100000, not \"0\""},
    {"a bad origin on a later line", "wshost.ini",
     "allow-origin = https://a.example\nallow-origin = *\n",
     ":2: allow-origin takes an origin such as https://app.example.com, not \"*\""},
    {"an address off the loopback", "wshost.ini", "listen = 0.0.0.0\n",
     ":1: listen takes a loopback address such as 127.0.0.1 or ::1, not \"0.0.0.0\": the Origin "
     "and Host checks are headers any program can forge, so only the loopback keeps other "
     "machines out"},
    {"a setting given twice", "wshost.ini", "port = 1\nworkers = 2\nport = 2\n",
     ":3: \"port\" is given twice (also on line 1)"},
    {"config inside the file", "wshost.ini", "config = other.ini\n",
     ":1: \"config\" cannot be given in a settings file"},
    {"help inside the file", "wshost.ini", "help = 1\n",
     ":1: \"help\" cannot be given in a settings file"},
    {"stop inside the file", "wshost.ini", "stop = 1\n",
     ":1: \"stop\" cannot be given in a settings file"},
    {"lines ending in CR LF", "wshost.ini", "port = 1\r\nprot = 2\r\n",
     ":2: unknown setting \"prot\""},
    {"a file in UTF-16", "wshost.ini", std::string("\xFF\xFEp\0o\0", 6),
     ": is UTF-16; save it as UTF-8"},
    // JSON
    {"a member without a colon", "wshost.json", "{\n  \"port\": 8781,\n  \"workers\" 2\n}\n",
     ":3: not valid JSON: Missing ':' after object member name (column 13)"},
    {"a comma after the last member", "wshost.json", "{\"port\": 8781,\n}\n",
     ":2: not valid JSON: Missing '}' or object member name (column 1)"},
    {"a member given twice", "wshost.json", "{\"port\": 1,\n \"port\": 2}\n",
     ":2: not valid JSON: Duplicate key: 'port' (column 2)"},
    // jsoncpp's strict mode takes these inside an object; the host does not.
    {"a line comment", "wshost.json", "{\n  // the demo's port\n  \"port\": 8781\n}\n",
     ":2: not valid JSON: comments are not allowed (column 3)"},
    {"a comment after a value", "wshost.json",
     "{\n  \"port\": 8781, // the demo's\n  \"workers\": 2\n}",
     ":2: not valid JSON: comments are not allowed (column 17)"},
    {"a block comment", "wshost.json", "{\"port\": 8781 /* the demo's */}",
     ":1: not valid JSON: comments are not allowed (column 15)"},
    {"a block comment over lines", "wshost.json", "{\n\"port\": 1,\n/* a\n   b */\n\"workers\": 2}",
     ":3: not valid JSON: comments are not allowed (column 1)"},
    {"a comment before the object", "wshost.json", "// settings\n{\"port\": 1}",
     ":1: not valid JSON: comments are not allowed (column 1)"},
    {"a comment after the object", "wshost.json", "{\"port\": 1}\n// the end\n",
     ":2: not valid JSON: comments are not allowed (column 1)"},
    {"a comment after a string with slashes and quotes", "wshost.json",
     "{\"web-root\": \"C:/a//b \\\" /*\", // c\n\"port\": 1}",
     ":1: not valid JSON: comments are not allowed (column 31)"},
    {"an array for the whole file", "wshost.json", "[\"port\", 1]\n",
     ":1: a JSON settings file is one object, {\"name\": value, ...}"},
    {"an unknown member", "wshost.json", "{\n  \"port\": 1,\n  \"prot\": 2\n}\n",
     ":3: unknown setting \"prot\""},
    {"the first fault in the file's order", "wshost.json",
     "{\n  \"workers\": 0,\n  \"allow-origin\": \"*\"\n}\n",
     ":2: workers takes a whole number from 1 to 64, not \"0\""},
    {"a list for a setting of one value", "wshost.json", "{\"port\": [1, 2]}",
     ":1: \"port\" takes one value, not a list"},
    {"a bad origin in a list", "wshost.json",
     "{\"allow-origin\": [\n  \"https://a.example\",\n  \"ftp://b.example\"\n]}",
     ":3: allow-origin takes an origin such as https://app.example.com, not \"ftp://b.example\""},
    {"a number for a path", "wshost.json", "{\"workdir\": 5}",
     ":1: \"workdir\" takes a string, not 5"},
    {"true for a number", "wshost.json", "{\"port\": true}",
     ":1: \"port\" takes a number or a string, not true"},
    {"a fraction for a number", "wshost.json", "{\"port\": 80.5}",
     ":1: port takes a whole number from 0 to 65535, not \"80.5\""},
    {"a negative number", "wshost.json", "{\"workers\": -1}",
     ":1: workers takes a whole number from 1 to 64, not \"-1\""},
    {"config inside a JSON file", "wshost.json", "{\"config\": \"x.json\"}",
     ":1: \"config\" cannot be given in a settings file"},
    {"JSON found by its content", "settings", "{ \"prot\": 1 }", ":1: unknown setting \"prot\""},
    {"a file too large to be settings", "wshost.ini", std::string(1024 * 1024 + 1, '#'),
     ": larger than 1 MiB, not a settings file"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// bad_file. Without it a failure would print the row as raw bytes of the struct.
void PrintTo(const bad_file& c, std::ostream* out) { *out << c.name; }

class bad_settings_file : public ::testing::TestWithParam<bad_file> {};

// Runs once for each row of bad_files, each time with a new folder, so no row sees a file that
// another one wrote.
TEST_P(bad_settings_file, stops_the_host_naming_the_file_and_line) {
  const bad_file& c = GetParam();
  settings_folder folder;
  // The folder's name differs on every run, so the expected message can only be put together here,
  // from the path that write returns.
  const std::string path = folder.write(c.file_name, c.bytes);
  host_settings s;
  std::string error;
  EXPECT_FALSE(parse_settings({"--config", path}, s, error));
  // Compares the whole message, not a part of it: a changed wording, range or column in the parser
  // needs the same change in the table.
  EXPECT_EQ(error, path + c.says);
}

INSTANTIATE_TEST_SUITE_P(cases, bad_settings_file, ::testing::ValuesIn(bad_files),
                         case_name<bad_file>);

TEST(settings_file, that_is_missing_or_a_folder_is_named) {
  settings_folder folder;
  const std::string missing = folder.path_of("absent.ini");
  const std::string the_folder = folder.path().string();
  // The rows are local and hold std::string because both texts start with a path that exists only
  // once the folder has been made. Here says is the complete message, path included, unlike the
  // field of that name in bad_file.
  struct entry {
    std::string path;
    std::string says;
  } cases[] = {
      {missing, missing + ": no such file"},
      {the_folder, the_folder + ": is a folder, not a settings file"},
  };
  for (const entry& c : cases) {
    host_settings s;
    std::string error;
    // Gives the path in the "--config=PATH" form, where the table test above passes it as an
    // argument of its own. EXPECT rather than ASSERT lets the second row run when the first fails.
    EXPECT_FALSE(parse_settings({"--config=" + c.path}, s, error)) << c.path;
    EXPECT_EQ(error, c.says);
  }
}

TEST(settings_file, in_ini_sets_what_the_command_line_sets) {
  settings_folder folder;
  // One file with the INI forms that must be accepted together: a UTF-8 byte order mark before the
  // first line, comments with "#" and ";", the [wshost] section, an empty line, blanks and a tab
  // around names and values, a quoted value, and a repeated name that builds a list.
  const std::string path = folder.write("wshost.ini",
                                        "\xEF\xBB\xBF"
                                        "# written by the installer\n"
                                        "[wshost]\n"
                                        "listen = ::1\n"
                                        "  port=8781  \n"
                                        "; the pages of the deployment\n"
                                        "allow-origin = https://App.Example.com/\n"
                                        "allow-origin = \"http://localhost:3000\"\n"
                                        "\n"
                                        "request-log = logs/requests.log\n"
                                        "request-log-size = 5000000000\n"
                                        "max-connections = 3\n"
                                        "\t workers = 2\n");
  host_settings s;
  std::string error;
  // ASSERT, since the checks below would only add noise about default values if the file had been
  // refused.
  ASSERT_TRUE(parse_settings({"--config", path}, s, error)) << error;
  EXPECT_EQ(s.listen_address, "::1");
  EXPECT_EQ(s.port, 8781);
  EXPECT_EQ(s.allowed_origins,
            (std::vector<std::string>{"https://app.example.com", "http://localhost:3000"}));
  // Read from the file's folder, wherever the host is started.
  EXPECT_EQ(fs::u8path(s.request_log), folder.path() / "logs" / "requests.log");
  // 5000000000 is above 4294967295, the largest 32-bit value, so this fails if the size passes
  // through a 32-bit type on its way.
  EXPECT_EQ(s.request_log_size, 5000000000ull);
  EXPECT_EQ(s.max_connections, 3u);
  EXPECT_EQ(s.workers, 2u);
  // The file does not name max-message, so the setting must keep its default; reading a file must
  // not reset or zero what it leaves out.
  EXPECT_EQ(s.max_message_size, default_settings().max_message_size);
  EXPECT_EQ(s.config_path, path);
}

TEST(settings_file, in_json_takes_numbers_as_numbers_or_strings) {
  settings_folder folder;
  // Only the text of this path matters: the test never creates the file and checks nothing but the
  // stored setting.
  const std::string absolute_log = (folder.path() / "elsewhere.log").string();
  const std::string path =
      folder.write("wshost.json",
                   "{\n"
                   "  \"port\": 8782,\n"
                   "  \"max-message\": \"2048\",\n"
                   "  \"request-log-size\": 5000000000,\n"
                   "  \"allow-origin\": [\"https://a.example\", \"https://b.example\"],\n"
                   "  \"web-root\": \"site\",\n"
                   "  \"request-log\": \"-\"\n"
                   "}\n");
  host_settings s;
  std::string error;
  ASSERT_TRUE(parse_settings({"--config", path}, s, error)) << error;
  EXPECT_EQ(s.port, 8782);
  // Written as the string "2048" in the file, while port and request-log-size are JSON numbers;
  // both forms must give the same kind of result.
  EXPECT_EQ(s.max_message_size, 2048u);
  EXPECT_EQ(s.request_log_size, 5000000000ull);
  // A JSON array does what repeated allow-origin lines do in INI: one entry for each element, in
  // order.
  EXPECT_EQ(s.allowed_origins,
            (std::vector<std::string>{"https://a.example", "https://b.example"}));
  // A relative path is joined to the folder of the settings file, so "site" becomes the folder's
  // path followed by "site", not a path below the current directory.
  EXPECT_EQ(fs::u8path(s.web_root), folder.path() / "site");
  EXPECT_EQ(s.request_log, "-");  // standard output, not a file named "-"

  // The path has to be quoted as JSON, because on Windows it holds backslashes: C:\logs must be
  // written as "C:\\logs", or the parser would take "\l" for a bad escape.
  const std::string with_absolute =
      folder.write("absolute.json",
                   "{\"request-log\": " + Json::valueToQuotedString(absolute_log.c_str()) + "}");
  // A new object, so the "-" that the first file stored in request_log cannot affect this check.
  host_settings t;
  ASSERT_TRUE(parse_settings({"--config", with_absolute}, t, error)) << error;
  // An absolute path is stored as given, without the file's folder put before it.
  EXPECT_EQ(t.request_log, absolute_log);
}

TEST(settings_file, loses_to_the_command_line) {
  settings_folder folder;
  const std::string path = folder.write("wshost.ini",
                                        "port = 8781\n"
                                        "workers = 3\n"
                                        "allow-origin = https://a.example\n"
                                        "allow-origin = https://b.example\n");
  // The arguments of one run, then the three settings expected from it. The rows share one file,
  // so a value that differs from 8781, 3 or the origins a and b must have come from the command
  // line.
  struct entry {
    const char* name;
    std::vector<std::string> args;
    unsigned short port;
    unsigned workers;
    std::vector<std::string> origins;
  } cases[] = {
      {"the file alone", {"--config", path}, 8781, 3, {"https://a.example", "https://b.example"}},
      {"a port given on both",
       {"--port", "9000", "--config", path},
       9000,
       3,
       {"https://a.example", "https://b.example"}},
      {"the command line after the file",
       {"--config=" + path, "--workers=5"},
       8781,
       5,
       {"https://a.example", "https://b.example"}},
      {"a list given on both",
       {"--config", path, "--allow-origin", "https://c.example", "--allow-origin",
        "https://d.example"},
       8781,
       3,
       {"https://c.example", "https://d.example"}},
  };
  // In the second row --port comes before --config and still wins, so the source of a value
  // decides, not its position. In the last row the command line's list replaces the file's: the
  // result is c and d, not a, b, c and d.
  for (const entry& c : cases) {
    host_settings s;
    std::string error;
    // The rows are not tests of their own, so the name is printed to tell which one failed. ASSERT
    // also ends the loop there.
    ASSERT_TRUE(parse_settings(c.args, s, error)) << c.name << ": " << error;
    EXPECT_EQ(s.port, c.port) << c.name;
    EXPECT_EQ(s.workers, c.workers) << c.name;
    EXPECT_EQ(s.allowed_origins, c.origins) << c.name;
  }
}

// Both halves name a file that does not exist, so reading it would show up as a "no such file"
// error.
TEST(settings_file, is_not_read_for_help_and_comes_after_the_command_line_s_faults) {
  settings_folder folder;
  const std::string missing = folder.path_of("absent.ini");
  host_settings s;
  std::string error;
  // Accepted only because --help keeps the host from opening the file, even though --config comes
  // first.
  EXPECT_TRUE(parse_settings({"--config", missing, "--help"}, s, error)) << error;
  EXPECT_TRUE(s.help);
  host_settings t;
  // Two faults at once, the missing file and the bad port. The port must be the one reported,
  // which shows that the command line is checked before the file is read.
  EXPECT_FALSE(parse_settings({"--config", missing, "--port", "x"}, t, error));
  // The name carries its dashes and no path comes before it, unlike the same fault found in a
  // file, which reads ":1: port takes a whole number ...".
  EXPECT_EQ(error, "--port takes a whole number from 0 to 65535, not \"x\"");
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
