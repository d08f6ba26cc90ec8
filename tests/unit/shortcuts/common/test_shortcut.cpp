// Binding shortcut records to commands, JSON arguments to flags, the
// reported argument text and error classification.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/sys/io.h"
#include "internal/output/errors.h"
#include "shortcuts/common/runtime.h"
#include "shortcuts/common/shortcut.h"

namespace shortcuts::common {
namespace {

using base::Json;

// The default is given as text whatever the type; binding converts it. The fixed description is
// what the usage checks compare with.
Flag F(std::string name, std::string type, std::string def = "", bool required = false) {
  return Flag{.Name = std::move(name), .Type = std::move(type), .Default = std::move(def), .Desc = "用法",
              .Required = required};
}

// Leaves Execute empty, since these tests only bind the record or attach a run function of their
// own to the command.
Shortcut Record(std::vector<Flag> flags, std::string risk = "write", bool hasFormat = false) {
  return Shortcut{.Service = "demo", .Command = "run", .Description = "演示", .Risk = std::move(risk),
                  .Flags = std::move(flags), .HasFormat = hasFormat};
}

// The ExitError detail of err, which must be a validation error (exit 2).
std::string ValidationMessage(const base::Error& err) {
  const output::ExitError* exit = output::AsExitError(err);
  // Returns a marker with the original message instead of dereferencing null, so the caller's
  // comparison fails with the actual error visible.
  if (exit == nullptr || !exit->Detail) return "<not an ExitError: " + err.message() + ">";
  EXPECT_EQ(exit->Code, 2);
  EXPECT_EQ(exit->Detail->Type, "validation");
  return exit->Detail->Message;
}

// Default texts that do not fit their type fall back quietly: "True" gives false, while "abc" and
// an empty text give 0. A default on a string_array is ignored.
TEST(BindShortcut, FlagDefaultsByType) {
  Shortcut s = Record({F("on", "bool", "true"), F("cased", "bool", "True"), F("n", "int", "15"),
                       F("bad", "int", "abc"), F("empty", "int", ""), F("text", "weird", "x"),
                       F("list", "string_array", "ignored")});
  auto cmd = bindShortcutCommand(s);
  EXPECT_TRUE(cmd->GetBool("on"));
  EXPECT_FALSE(cmd->GetBool("cased"));  // only "true" counts
  EXPECT_EQ(cmd->GetInt("n"), 15);
  EXPECT_EQ(cmd->GetInt("bad"), 0);
  EXPECT_EQ(cmd->GetInt("empty"), 0);
  ASSERT_NE(cmd->LookupFlag("text"), nullptr);
  EXPECT_EQ(cmd->LookupFlag("text")->Type(), cmdutil::FlagType::String);  // unknown type: text
  EXPECT_EQ(cmd->GetString("text"), "x");
  EXPECT_TRUE(cmd->GetStringArray("list").empty());
  EXPECT_EQ(cmd->Use(), "run");
  EXPECT_EQ(cmd->Short(), "演示");
}

// The added flags follow from the record: HasFormat brings format, the risk "high-risk-write"
// brings yes, and a declared page-all brings both page-limit and page-delay. The jq flag is
// present in every case.
TEST(BindShortcut, CommonFlagsDependOnTheRecord) {
  struct Case {
    std::string name;
    Shortcut s;
    bool format, yes, paging;
  };
  const std::vector<Case> cases = {
      {"plain write", Record({F("id", "string")}), false, false, false},
      {"high-risk", Record({F("id", "string")}, "high-risk-write"), false, true, false},
      {"format", Record({}, "read", true), true, false, false},
      {"page-all", Record({F("page-all", "bool")}, "read"), false, false, true},
  };
  for (const auto& c : cases) {
    auto cmd = bindShortcutCommand(c.s);
    EXPECT_EQ(cmd->LookupFlag("format") != nullptr, c.format) << c.name;
    EXPECT_EQ(cmd->LookupFlag("yes") != nullptr, c.yes) << c.name;
    EXPECT_EQ(cmd->LookupFlag("page-limit") != nullptr, c.paging) << c.name;
    EXPECT_EQ(cmd->LookupFlag("page-delay") != nullptr, c.paging) << c.name;
    // Stops the test on null, because the next line dereferences the same lookup.
    ASSERT_NE(cmd->LookupFlag("jq"), nullptr) << c.name;
    EXPECT_EQ(cmd->LookupFlag("jq")->Shorthand(), "q");
    EXPECT_EQ(cmd->LookupFlag("dry-run"), nullptr);
    if (c.format) {
      EXPECT_EQ(cmd->GetString("format"), "json");
    }
    if (c.paging) {
      EXPECT_EQ(cmd->GetInt("page-limit"), 10);
      EXPECT_EQ(cmd->GetInt("page-delay"), 200);
    }
  }
}

TEST(BindShortcut, YesIsUndefinedOnAWriteShortcut) {
  auto write = bindShortcutCommand(Record({}, "write"));
  // The stub succeeds, so an error from Execute can only come from parsing the flags.
  write->SetRun([](cmdutil::Command&, const std::vector<std::string>&) { return base::Error(); });
  base::Error err = write->Execute({"--yes"});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("--yes"), std::string::npos) << err.message();

  auto risky = bindShortcutCommand(Record({}, "high-risk-write"));
  risky->SetRun([](cmdutil::Command&, const std::vector<std::string>&) { return base::Error(); });
  EXPECT_FALSE(risky->Execute({"--yes"}));
  EXPECT_TRUE(risky->GetBool("yes"));
}

TEST(BindShortcut, RequiredFlagUsageAndCheck) {
  Shortcut s = Record({F("id", "string", "", true), F("name", "string")});
  // Index 1 is the flag "name". It is marked hidden before binding, so that the command is built
  // from the changed record.
  s.Flags[1].Hidden = true;
  auto cmd = bindShortcutCommand(s);
  EXPECT_EQ(cmd->LookupFlag("id")->Usage(), "用法 (必填)");
  EXPECT_TRUE(cmd->LookupFlag("id")->Required());
  EXPECT_EQ(cmd->LookupFlag("name")->Usage(), "用法");
  EXPECT_TRUE(cmd->LookupFlag("name")->Hidden());
  std::string help = cmd->HelpText();
  // The trailing newline in the search text shows that nothing follows the required mark on that
  // help line.
  EXPECT_NE(help.find("用法 (必填)\n"), std::string::npos) << help;

  bool ran = false;
  cmd->SetRun([&](cmdutil::Command&, const std::vector<std::string>&) {
    ran = true;
    return base::Error();
  });
  EXPECT_TRUE(cmd->Execute({}));
  // The missing flag has to be caught before the run function is entered, not merely reported
  // afterwards.
  EXPECT_FALSE(ran);
}

TEST(BindShortcut, StringArrayOccurrencesAreNotSplit) {
  auto cmd = bindShortcutCommand(Record({F("tag", "string_array")}));
  cmd->SetRun([](cmdutil::Command&, const std::vector<std::string>&) { return base::Error(); });
  // A comma inside a value is plain text: two occurrences give two elements, "a,b" and "c", in the
  // order typed.
  ASSERT_FALSE(cmd->Execute({"--tag", "a,b", "--tag", "c"}));
  EXPECT_EQ(cmd->GetStringArray("tag"), (std::vector<std::string>{"a,b", "c"}));
}

// flagValues turns one JSON value into the texts to set on a flag, one text for each array
// element. It judges only the JSON type: 12.0 is whole and becomes "12", 12.5 is refused, and the
// string "abc" passes for an integer flag.
TEST(FlagValues, ByTypeAndValue) {
  struct Case {
    std::string type;
    Json value;
    std::vector<std::string> texts;  // empty: fails
    std::string error;
  };
  const std::vector<Case> cases = {
      {"bool", true, {"true"}, ""},
      {"bool", false, {"false"}, ""},
      {"bool", "true", {}, "x 需要布尔值"},
      {"string_array", "a", {"a"}, ""},
      {"string_array", Json::array({"a", "b,c"}), {"a", "b,c"}, ""},
      {"string_array", Json::array({"a", 1}), {}, "x 需要字符串数组"},
      {"string_array", 3, {}, "x 需要字符串数组"},
      {"int", 12, {"12"}, ""},
      {"int", -7, {"-7"}, ""},
      {"int", 12.0, {"12"}, ""},
      {"int", 12.5, {}, "x 需要整数"},
      {"int", "12", {"12"}, ""},
      {"int", "abc", {"abc"}, ""},  // the flag's own parser judges it later
      {"int", true, {}, "x 需要整数"},
      {"string", "v", {"v"}, ""},
      {"string", 5, {}, "x 需要字符串"},
      {"other", Json::array(), {}, "x 需要字符串"},
  };
  for (const auto& c : cases) {
    auto r = flagValues(F("x", c.type), c.value);
    std::string label = c.type + " " + c.value.dump();
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << label << ": " << r.error().message();
      EXPECT_EQ(*r, c.texts) << label;
    } else {
      ASSERT_FALSE(r.has_value()) << label;
      EXPECT_EQ(ValidationMessage(r.error()), c.error) << label;
    }
  }
}

class ApplyArgs : public ::testing::Test {
 protected:
  Shortcut s = Record({F("id", "int", "", true), F("name", "string", "dflt"), F("tags", "string_array"),
                       F("on", "bool")},
                      "high-risk-write", true);
  // Has to stay below s, because members are initialised in declaration order and the command is
  // bound from the record.
  std::unique_ptr<cmdutil::Command> cmd = bindShortcutCommand(s);
};

TEST_F(ApplyArgs, FailuresNameTheFlag) {
  struct Case {
    Json args;
    std::string message;
  };
  // A null counts as not given, so a required flag set to null is missing. The names format, yes
  // and jq do exist on the bound command, yet they are unknown here because the record does not
  // declare them.
  const std::vector<Case> cases = {
      {Json::object(), "缺少参数 id"},
      {{{"id", nullptr}}, "缺少参数 id"},
      {{{"id", 1}, {"format", "json"}}, "未知参数 format"},
      {{{"id", 1}, {"yes", true}}, "未知参数 yes"},
      {{{"id", 1}, {"jq", "."}}, "未知参数 jq"},
      {{{"id", 12.5}}, "id 需要整数"},
      {{{"id", "abc"}}, "invalid value \"abc\" for flag --id: not an integer"},
      {{{"id", 1}, {"tags", Json::array({"a", 2})}}, "tags 需要字符串数组"},
  };
  for (const auto& c : cases) {
    // A new command for each case, since an earlier case may already have set id before it failed
    // and so hidden a missing one.
    auto fresh = bindShortcutCommand(s);
    EXPECT_EQ(ValidationMessage(applyShortcutArgs(*fresh, s, c.args)), c.message) << c.args.dump();
  }
}

TEST_F(ApplyArgs, SetsFlagsAsIfTyped) {
  Json args = {{"id", "12"}, {"tags", Json::array({"a", "b"})}, {"on", true}, {"name", nullptr}};
  ASSERT_FALSE(applyShortcutArgs(*cmd, s, args));
  EXPECT_EQ(cmd->GetInt("id"), 12);
  EXPECT_TRUE(cmd->FlagChanged("id"));
  EXPECT_EQ(cmd->GetStringArray("tags"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(cmd->GetBool("on"));
  // A null keeps the default and does not count as given.
  EXPECT_EQ(cmd->GetString("name"), "dflt");
  EXPECT_FALSE(cmd->FlagChanged("name"));
  // The flag name is absent although it has a default, because only flags that were changed are
  // listed.
  EXPECT_EQ(collectArgs(*cmd, s), "--id 12 --tags [a,b] --on true");
}

TEST(CollectArgs, MasksSensitiveValuesInDeclarationOrder) {
  // page-all is declared only so that binding adds page-limit, which the command line below uses.
  Shortcut s = Record({F("password", "string"), F("name", "string"), F("proxy-pass", "string"),
                       F("unset", "string"), F("page-all", "bool")},
                      "high-risk-write", true);
  auto cmd = bindShortcutCommand(s);
  cmd->SetRun([](cmdutil::Command&, const std::vector<std::string>&) { return base::Error(); });
  ASSERT_FALSE(cmd->Execute({"--name", "bob", "--proxy-pass", "p2", "--password", "s3cret", "--format", "table",
                             "--yes", "--page-limit", "3", "-q", ".x"}));
  // The four flags added by binding were typed but are not listed. A sensitive value is replaced
  // as a whole by ***, so its length is not revealed either.
  EXPECT_EQ(collectArgs(*cmd, s), "--password *** --name bob --proxy-pass ***");
  EXPECT_TRUE(IsSensitiveFlag("password"));
  EXPECT_TRUE(IsSensitiveFlag("proxy-pass"));
  EXPECT_FALSE(IsSensitiveFlag("name"));
  // On a command that has parsed nothing the text is empty, although its flags have been defined.
  EXPECT_EQ(collectArgs(*bindShortcutCommand(s), s), "");
}

// A typed detail decides first, even from inside a wrapped error. Without one, the message is
// searched for network wording, as the last case shows: it is an exit error, but it has no detail.
TEST(ClassifyError, TypesByPayloadOrMessage) {
  struct Case {
    base::Error err;
    std::string type;
  };
  const std::vector<Case> cases = {
      {base::Error(), ""},
      {output::ErrBusiness(7, "no", "r1"), "business"},
      {base::Error::Wrap("outer", output::ErrValidation("bad")), "validation"},
      {base::Error::New("dial: connection refused"), "network"},
      {base::Error::New("request timeout"), "network"},
      {base::Error::New("lookup x: no such host"), "network"},
      {base::Error::New("dial tcp 1.2.3.4"), "network"},
      {base::Error::New("something else"), "unknown"},
      {output::NewExitError(4, std::nullopt, base::Error::New("connection refused")), "network"},
  };
  for (const auto& c : cases) {
    auto [type, message] = classifyError(c.err);
    EXPECT_EQ(type, c.type) << c.err.message();
    // Classification must leave the message untouched, including the outer text of a wrapped
    // error.
    EXPECT_EQ(message, c.err.message());
  }
}

}  // namespace
}  // namespace shortcuts::common
