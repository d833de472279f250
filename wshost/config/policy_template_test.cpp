// The Group Policy template in installer/policy matches the settings table:
// one policy for every setting a settings file may hold, writing the value
// the host reads (the file's name, of a type the host takes, within the
// table's limits), none for another, and every text it names is in the
// ADML, the explanation starting with the setting's own help.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "wshost/config/settings.h"

namespace zelkapp {
namespace wshost {
namespace {

namespace pt = boost::property_tree;

pt::ptree read_xml_file(const char* path) {
  pt::ptree tree;
  pt::read_xml(path, tree, pt::xml_parser::trim_whitespace);
  return tree;
}

// "$(string.port)" -> "port"; empty when text is no such reference.
std::string reference(const std::string& text, const std::string& table) {
  const std::string begin = "$(" + table + ".";
  if (text.rfind(begin, 0) != 0 || text.back() != ')') return "";
  return text.substr(begin.size(), text.size() - begin.size() - 1);
}

// Every "$(string.ID)" that an attribute anywhere below tree names.
void string_references(const pt::ptree& tree, std::set<std::string>& ids) {
  for (const auto& child : tree) {
    if (child.first == "<xmlattr>") {
      for (const auto& attribute : child.second) {
        const std::string id = reference(attribute.second.data(), "string");
        if (!id.empty()) ids.insert(id);
      }
    } else {
      string_references(child.second, ids);
    }
  }
}

// The help as one line, with its default, starting with a capital.
std::string help_sentence(const setting& row) {
  std::string help(row.help);
  for (char& c : help) c = c == '\n' ? ' ' : c;
  const std::string::size_type mark = help.find("{default}");
  if (mark != std::string::npos) help.replace(mark, 9, row.default_text);
  if (!help.empty() && help[0] >= 'a' && help[0] <= 'z') help[0] = char(help[0] - 'a' + 'A');
  return help;
}

// What the template says of one setting: its element's kind and attributes, its texts.
struct template_policy {
  std::string element;  // "decimal", "longDecimal", "text", "multiText", "enum"
  pt::ptree attributes;
  std::vector<std::string> items;  // an enum's: the text each item writes
  std::string explain_id;
  std::string presentation_id;
  std::string policy_class;
  std::string key;
};

class policy_template : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    admx_ = new pt::ptree(read_xml_file(ZELKAPP_POLICY_ADMX));
    adml_ = new pt::ptree(read_xml_file(ZELKAPP_POLICY_ADML));
  }
  static void TearDownTestSuite() {
    delete admx_;
    delete adml_;
  }

  // By the value each policy writes.
  static std::map<std::string, template_policy> policies() {
    std::map<std::string, template_policy> found;
    for (const auto& policy : admx_->get_child("policyDefinitions.policies")) {
      if (policy.first != "policy") continue;
      for (const auto& element : policy.second.get_child("elements")) {
        template_policy p;
        p.element = element.first;
        p.attributes = element.second.get_child("<xmlattr>");
        p.explain_id = reference(policy.second.get<std::string>("<xmlattr>.explainText"), "string");
        p.presentation_id =
            reference(policy.second.get<std::string>("<xmlattr>.presentation"), "presentation");
        p.policy_class = policy.second.get<std::string>("<xmlattr>.class");
        p.key = policy.second.get<std::string>("<xmlattr>.key");
        for (const auto& item : element.second) {
          if (item.first == "item") p.items.push_back(item.second.get<std::string>("value.string"));
        }
        EXPECT_TRUE(found.emplace(p.attributes.get<std::string>("valueName"), p).second)
            << "two policies write " << p.attributes.get<std::string>("valueName");
      }
    }
    return found;
  }

  static std::map<std::string, std::string> strings() {
    std::map<std::string, std::string> texts;
    for (const auto& s : adml_->get_child("policyDefinitionResources.resources.stringTable"))
      texts[s.second.get<std::string>("<xmlattr>.id")] = s.second.data();
    return texts;
  }

  // The presentation's boxes, by the element each shows, as "kind of box".
  static std::map<std::string, std::string> boxes(const std::string& presentation_id) {
    std::map<std::string, std::string> found;
    for (const auto& p :
         adml_->get_child("policyDefinitionResources.resources.presentationTable")) {
      if (p.second.get<std::string>("<xmlattr>.id") != presentation_id) continue;
      for (const auto& box : p.second) {
        if (box.first != "<xmlattr>")
          found[box.second.get<std::string>("<xmlattr>.refId")] = box.first;
      }
    }
    return found;
  }

  static pt::ptree* admx_;
  static pt::ptree* adml_;
};

pt::ptree* policy_template::admx_ = nullptr;
pt::ptree* policy_template::adml_ = nullptr;

TEST_F(policy_template, has_a_policy_for_every_setting_a_file_may_hold) {
  const std::map<std::string, template_policy> found = policies();
  std::size_t file_settable = 0;
  for (const setting& row : setting_table()) {
    const std::string name = file_key(row);
    const auto policy = found.find(name);
    if (row.command_line_only) {
      EXPECT_EQ(policy, found.end()) << name << " is the command line's only";
      continue;
    }
    ++file_settable;
    ASSERT_NE(policy, found.end()) << "no policy writes " << name;
    const template_policy& p = policy->second;
    EXPECT_EQ(p.policy_class, "Both") << name;
    EXPECT_EQ(p.key, "Software\\Policies\\zelkapp\\wshost") << name;
    if (row.type == setting::kind::number) {
      // A decimal is a REG_DWORD; a limit past 32 bits takes a REG_QWORD.
      EXPECT_EQ(p.element, row.high > 0xFFFFFFFFull ? "longDecimal" : "decimal") << name;
      EXPECT_EQ(p.attributes.get<unsigned long long>("minValue"), row.low) << name;
      EXPECT_EQ(p.attributes.get<unsigned long long>("maxValue"), row.high) << name;
      EXPECT_FALSE(p.attributes.get<bool>("storeAsText", false)) << name;
    } else if (row.type == setting::kind::choice) {
      // A drop-down list that writes each of the row's words as a REG_SZ, and no other.
      EXPECT_EQ(p.element, "enum") << name;
      EXPECT_EQ(p.items, choice_words(row)) << name;
    } else if (repeatable(row)) {
      EXPECT_EQ(p.element, "multiText") << name;  // a REG_MULTI_SZ
    } else {
      EXPECT_EQ(p.element, "text") << name;
    }
    const std::map<std::string, std::string> shown = boxes(p.presentation_id);
    const std::map<std::string, std::string> box_of_element = {
        {"decimal", "decimalTextBox"},
        {"longDecimal", "longDecimalTextBox"},
        {"text", "textBox"},
        {"multiText", "multiTextBox"},
        {"enum", "dropdownList"}};
    const auto box = shown.find(p.attributes.get<std::string>("id"));
    ASSERT_NE(box, shown.end()) << "the presentation of " << name << " shows no box for it";
    EXPECT_EQ(box->second, box_of_element.at(p.element)) << name;
    const std::map<std::string, std::string> texts = strings();
    ASSERT_EQ(texts.count(p.explain_id), 1u) << name;
    EXPECT_EQ(texts.at(p.explain_id).rfind(help_sentence(row), 0), 0u)
        << name << ": " << texts.at(p.explain_id) << "\ndoes not start with\n"
        << help_sentence(row);
  }
  EXPECT_EQ(found.size(), file_settable) << "a policy writes a value the host does not read";
}

TEST_F(policy_template, names_only_texts_the_adml_has) {
  std::set<std::string> ids;
  string_references(*admx_, ids);
  EXPECT_GT(ids.size(), 2 * policies().size());  // each policy's name and explanation at least
  const std::map<std::string, std::string> texts = strings();
  for (const std::string& id : ids) EXPECT_EQ(texts.count(id), 1u) << id;
  for (const auto& policy : admx_->get_child("policyDefinitions.policies")) {
    const std::string id =
        reference(policy.second.get<std::string>("<xmlattr>.presentation"), "presentation");
    EXPECT_FALSE(boxes(id).empty()) << "no presentation " << id;
  }
}

TEST_F(policy_template, files_every_policy_under_its_own_category) {
  std::set<std::string> categories;
  for (const auto& c : admx_->get_child("policyDefinitions.categories"))
    categories.insert(c.second.get<std::string>("<xmlattr>.name"));
  for (const auto& policy : admx_->get_child("policyDefinitions.policies")) {
    EXPECT_EQ(categories.count(policy.second.get<std::string>("parentCategory.<xmlattr>.ref")), 1u)
        << policy.second.get<std::string>("<xmlattr>.name");
  }
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
