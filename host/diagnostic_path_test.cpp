// The diagnostic queries as a page sees them, through the whole message path,
// answered from the sample COM.idl. Built into both test programs: the linked
// module gets the sample catalogue per test; the DLL read the file itself at
// zelkapp_init from the test program's working directory.
#include <gtest/gtest.h>

#include <string>

#include "host/testing/module_under_test.h"

namespace zelkapp {
namespace {

using testing::page_receives_new_session;
using testing::reply;
using testing::sample_catalogue;

using testing::escaped;

const char* const sample_list = R"([
   {
      "clsid" : "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D",
      "func_name" : "SOF_ChangePassWd",
      "in_type" : [ "BSTR", "BSTR", "BSTR" ],
      "out_type" : "VARIANT_BOOL"
   },
   {
      "clsid" : "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D",
      "func_name" : "SOF_DecryptData",
      "in_type" : [ "BSTR", "BSTR" ],
      "out_type" : "BSTR"
   },
   {
      "clsid" : "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D",
      "func_name" : "SOF_EnableLoginWindow",
      "in_type" : [ "LONG" ],
      "out_type" : "LONG"
   },
   {
      "clsid" : "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D",
      "func_name" : "SOF_EncryptData",
      "in_type" : [ "BSTR", "BSTR" ],
      "out_type" : "BSTR"
   },
   {
      "clsid" : "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D",
      "func_name" : "SOF_ExportUserCert",
      "in_type" : [ "BSTR" ],
      "out_type" : "BSTR"
   },
   {
      "clsid" : "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D",
      "func_name" : "SOF_GenRandom",
      "in_type" : [ "SHORT" ],
      "out_type" : "BSTR"
   },
   {
      "clsid" : "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D",
      "func_name" : "SOF_GetCertInfo",
      "in_type" : [ "BSTR", "SHORT" ],
      "out_type" : "BSTR"
   },
   {
      "clsid" : "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D",
      "func_name" : "SOF_GetPinRetryCount",
      "in_type" : [ "BSTR" ],
      "out_type" : "LONG"
   },
   {
      "clsid" : "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D",
      "func_name" : "SOF_GetSignMethod",
      "in_type" : [],
      "out_type" : "LONG"
   },
   {
      "clsid" : "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D",
      "func_name" : "SOF_GetUserList",
      "in_type" : [],
      "out_type" : "BSTR"
   },
   {
      "clsid" : "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D",
      "func_name" : "SOF_GetVersion",
      "in_type" : [],
      "out_type" : "BSTR"
   },
   {
      "clsid" : "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D",
      "func_name" : "SOF_ListenUKey",
      "in_type" : [ "LONG" ],
      "out_type" : "LONG"
   },
   {
      "clsid" : "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D",
      "func_name" : "SOF_Login",
      "in_type" : [ "BSTR", "BSTR" ],
      "out_type" : "VARIANT_BOOL"
   },
   {
      "clsid" : "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D",
      "func_name" : "SOF_SetSignMethod",
      "in_type" : [ "LONG" ],
      "out_type" : "LONG"
   },
   {
      "clsid" : "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D",
      "func_name" : "SOF_SignData",
      "in_type" : [ "BSTR", "BSTR" ],
      "out_type" : "BSTR"
   },
   {
      "clsid" : "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D",
      "func_name" : "SOF_SignMessage",
      "in_type" : [ "SHORT", "BSTR", "BSTR" ],
      "out_type" : "BSTR"
   },
   {
      "clsid" : "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D",
      "func_name" : "SOF_ValidateCert",
      "in_type" : [ "BSTR" ],
      "out_type" : "LONG"
   },
   {
      "clsid" : "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D",
      "func_name" : "SOF_VerifySignedData",
      "in_type" : [ "BSTR", "BSTR", "BSTR" ],
      "out_type" : "VARIANT_BOOL"
   },
   {
      "clsid" : "9F1B3D5E-2A4C-4E6F-8B0D-1C3E5A7B9D2F",
      "func_name" : "Seal_GetImage",
      "in_type" : [ "BSTR", "LONG" ],
      "out_type" : "BSTR"
   },
   {
      "clsid" : "9F1B3D5E-2A4C-4E6F-8B0D-1C3E5A7B9D2F",
      "func_name" : "Seal_GetList",
      "in_type" : [ "BSTR" ],
      "out_type" : "BSTR"
   },
   {
      "clsid" : "AF8B7A6C-CD9E-4FB0-A1D2-5D6E7F8091A2",
      "func_name" : "Slow_GetState",
      "in_type" : [],
      "out_type" : "BSTR"
   }
]
)";

TEST(diagnostic_queries, describe_one_method_as_an_escaped_styled_text) {
  sample_catalogue sample;
  EXPECT_EQ(
      page_receives_new_session("{\"call_cmd_id\":\"q1\",\"zelk_func_name\":\"debug_query_func\","
                                "\"param\":[\"SOF_SignData\"]}"),
      "{\n"
      "   \"call_cmd_id\" : \"q1\",\n"
      "   \"retVal\" : \"{\\n"
      "   \\\"clsid\\\" : \\\"5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D\\\",\\n"
      "   \\\"func_name\\\" : \\\"SOF_SignData\\\",\\n"
      "   \\\"in_type\\\" : [ \\\"BSTR\\\", \\\"BSTR\\\" ],\\n"
      "   \\\"out_type\\\" : \\\"BSTR\\\"\\n"
      "}\\n"
      "\"\n"
      "}\n");
}

struct query_case {
  const char* name;
  std::string message;
  std::string reply;
};

TEST(diagnostic_queries, answer_each_request_byte_for_byte) {
  sample_catalogue sample;
  const std::string seal_list =
      "{\n"
      "   \"clsid\" : \"9F1B3D5E-2A4C-4E6F-8B0D-1C3E5A7B9D2F\",\n"
      "   \"func_name\" : \"Seal_GetList\",\n"
      "   \"in_type\" : [ \"BSTR\" ],\n"
      "   \"out_type\" : \"BSTR\"\n"
      "}\n";
  const std::string version =
      "{\n"
      "   \"clsid\" : \"5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D\",\n"
      "   \"func_name\" : \"SOF_GetVersion\",\n"
      "   \"in_type\" : [],\n"
      "   \"out_type\" : \"BSTR\"\n"
      "}\n";
  const std::string login =
      "{\n"
      "   \"clsid\" : \"5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D\",\n"
      "   \"func_name\" : \"SOF_Login\",\n"
      "   \"in_type\" : [ \"BSTR\", \"BSTR\" ],\n"
      "   \"out_type\" : \"VARIANT_BOOL\"\n"
      "}\n";
  const query_case cases[] = {
      {"another class", "{\"zelk_func_name\":\"debug_query_func\",\"param\":[\"Seal_GetList\"]}",
       reply("", escaped(seal_list))},
      {"a method without arguments",
       "{\"zelk_func_name\":\"debug_query_func\",\"param\":[\"SOF_GetVersion\"]}",
       reply("", escaped(version))},
      {"elements after the first change nothing",
       "{\"zelk_func_name\":\"debug_query_func\",\"param\":[\"SOF_Login\",5,\"SOF_GetVersion\"],"
       "\"call_cmd_id\":\"7\"}",
       reply("7", escaped(login))},
      {"a name the catalogue lacks",
       "{\"zelk_func_name\":\"debug_query_func\",\"param\":[\"SOF_Nothing\"]}",
       reply("", "function not exist")},
      {"a name in another letter case",
       "{\"zelk_func_name\":\"debug_query_func\",\"param\":[\"sof_login\"]}",
       reply("", "function not exist")},
      {"a method without a result marker is not catalogued",
       "{\"zelk_func_name\":\"debug_query_func\",\"param\":[\"SOF_ClearLogin\"]}",
       reply("", "function not exist")},
      {"no param", "{\"call_cmd_id\":\"n\",\"zelk_func_name\":\"debug_query_func\"}",
       reply("n", "")},
      {"an empty param", "{\"zelk_func_name\":\"debug_query_func\",\"param\":[]}", reply("", "")},
      {"a number first", "{\"zelk_func_name\":\"debug_query_func\",\"param\":[5,\"SOF_Login\"]}",
       reply("", "")},
      {"an array first", "{\"zelk_func_name\":\"debug_query_func\",\"param\":[[\"SOF_Login\"]]}",
       reply("", "")},
      {"a param that is no array",
       "{\"zelk_func_name\":\"debug_query_func\",\"param\":\"SOF_Login\"}", reply("", "")},
      {"the list", "{\"call_cmd_id\":\"all\",\"zelk_func_name\":\"debug_query_all_func\"}",
       reply("all", escaped(sample_list))},
      {"the list whatever param holds",
       "{\"zelk_func_name\":\"debug_query_all_func\",\"param\":[\"SOF_Login\",{}]}",
       reply("", escaped(sample_list))},
      {"the names are compared byte for byte",
       "{\"zelk_func_name\":\"Debug_Query_Func\",\"param\":[\"SOF_Login\"]}", reply("", "")},
  };
  for (const query_case& c : cases) {
    EXPECT_EQ(page_receives_new_session(c.message), c.reply) << c.name;
  }
}

}  // namespace
}  // namespace zelkapp
