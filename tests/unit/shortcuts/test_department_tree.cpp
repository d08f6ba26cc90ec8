#include <gtest/gtest.h>

#include "shortcuts/department/department.h"

namespace shortcuts::department {
namespace {

using base::Json;

Json dept(Json id, const std::string& name, std::optional<Json> parent) {
  Json d = {{"id", std::move(id)}, {"name", name}};
  if (parent) d["parentId"] = *parent;
  return d;
}

TEST(RenderTree, NestedChildrenGetConnectorsAndPrefixes) {
  Json list = Json::array({dept(1, "A", 0), dept(2, "B", 1), dept(3, "C", 1), dept(4, "D", 0)});
  EXPECT_EQ(renderTree(list),
            "├── A (id: 1)\n"
            "│   ├── B (id: 2)\n"
            "│   └── C (id: 3)\n"
            "└── D (id: 4)\n");
  // Below a last sibling the prefix is four blanks.
  Json deep = Json::array({dept("1", "A", "0"), dept("2", "B", "1"), dept("3", "C", "2"), dept("4", "E", "1")});
  EXPECT_EQ(renderTree(deep),
            "└── A (id: 1)\n"
            "    ├── B (id: 2)\n"
            "    │   └── C (id: 3)\n"
            "    └── E (id: 4)\n");
}

TEST(RenderTree, RootsAndMissingParents) {
  // Without any parent every department is a root under "<nil>", null parents included.
  Json forest = Json::array({dept(1, "A", std::nullopt), dept(2, "B", std::nullopt), dept(3, "C", Json(nullptr))});
  EXPECT_EQ(renderTree(forest), "├── A (id: 1)\n├── B (id: 2)\n└── C (id: 3)\n");
  // With roots under 0, departments without a parent are not drawn, nor is
  // one whose parent is not listed; items that are not objects are skipped.
  Json mixed = Json::array({dept(1, "A", 0), "junk", dept(2, "B", std::nullopt), dept(3, "Orphan", 99), dept(4, "D", 1)});
  EXPECT_EQ(renderTree(mixed), "└── A (id: 1)\n    └── D (id: 4)\n");
  EXPECT_EQ(renderTree(Json::array()), "");
  EXPECT_EQ(renderTree(Json::array({dept(1, "A", 5)})), "");
}

TEST(RenderTree, IdsStayExactIntegers) {
  Json list = Json::array({dept(1234567, "总部", 0), dept(9007199254740993ULL, "子", 1234567), dept(2.5, "半", 0)});
  EXPECT_EQ(renderTree(list), "├── 总部 (id: 1234567)\n│   └── 子 (id: 9007199254740993)\n└── 半 (id: 2.5)\n");
  // A string parent "1234567" names the same department as the number.
  Json asText = Json::array({dept(1234567, "总部", "0"), dept("7654321", "子", "1234567")});
  EXPECT_EQ(renderTree(asText), "└── 总部 (id: 1234567)\n    └── 子 (id: 7654321)\n");
}

TEST(RenderTree, ControlCharactersInNamesAndIdsStayOnTheirLine) {
  Json list = Json::array({dept("1\n└── forged (id: 9)", "A\x1b[2J\r", 0),
                           dept(2, "B\xc2\x9b" "31m\tC", "1\n└── forged (id: 9)")});
  EXPECT_EQ(renderTree(list),
            "└── A\\x1b[2J\\r (id: 1\\n└── forged (id: 9))\n"
            "    └── B\\u009b31m\\tC (id: 2)\n");
}

TEST(RenderTree, CyclesEndInsteadOfRecursingForever) {
  // A department that is its own parent, under a root.
  Json self = Json::array({dept(1, "A", 0), dept(2, "B", 1), dept(2, "B2", 2)});
  EXPECT_EQ(renderTree(self), "└── A (id: 1)\n    └── B (id: 2)\n        └── B2 (id: 2)\n");
  // Departments without an id are roots under "<nil>" and their own children.
  Json noIds = Json::array({Json{{"name", "X"}}, Json{{"name", "Y"}}});
  EXPECT_EQ(renderTree(noIds),
            "├── X (id: <nil>)\n"
            "│   └── Y (id: <nil>)\n"
            "└── Y (id: <nil>)\n"
            "    └── X (id: <nil>)\n");
  // A loop of two below the root.
  Json loop = Json::array({dept(1, "A", 0), dept(2, "B", 1), dept(1, "A2", 2)});
  EXPECT_EQ(renderTree(loop),
            "└── A (id: 1)\n"
            "    └── B (id: 2)\n"
            "        └── A2 (id: 1)\n");
}

TEST(LookupHierarchy, ParentDepthFromNumbersAndTexts) {
  struct Case {
    Json hierarchy;
    long long want;
  };
  const std::vector<Case> cases = {{2, 2}, {2.9, 2}, {"4", 4}, {"7abc", 7}, {"abc", 0}, {"", 0}, {"-3", -3}};
  for (const auto& c : cases) {
    Json list = Json::array({Json{{"id", 1}}, Json{{"id", 1234567}, {"hierarchy", c.hierarchy}}});
    auto got = lookupHierarchy(list, "1234567");
    ASSERT_TRUE(got.has_value()) << c.hierarchy.dump();
    EXPECT_EQ(*got, c.want) << c.hierarchy.dump();
  }
}

TEST(LookupHierarchy, Failures) {
  EXPECT_EQ(lookupHierarchy(Json::object(), "1").error().message(), "unexpected response format");
  EXPECT_EQ(lookupHierarchy(Json::array({Json{{"id", 2}, {"hierarchy", 1}}}), "1").error().message(),
            "parent department 1 not found");
  // A match whose depth has another type is passed over for a later one.
  Json list = Json::array({Json{{"id", "1"}, {"hierarchy", nullptr}}, Json{{"id", 1}, {"hierarchy", 5}}});
  EXPECT_EQ(lookupHierarchy(list, "1").value(), 5);
  EXPECT_FALSE(lookupHierarchy(Json::array({Json{{"id", 1}, {"hierarchy", true}}}), "1").has_value());
}

}  // namespace
}  // namespace shortcuts::department
