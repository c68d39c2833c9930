#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/NoDestructor.h"

namespace tw {
namespace {

int gDestroyed = 0;

struct Counted {
  Counted(int number, std::string text) : number(number), text(std::move(text)) {}
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() { ++gDestroyed; }
  int number;
  std::string text;
};

// The held object is built from the holder's arguments (a braced list too) and outlives the
// holder: a holder going away, as one with static storage does at exit, leaves it alone.
TEST(NoDestructor, BuildsTheObjectInPlaceAndNeverDestroysIt) {
  {
    NoDestructor<Counted> held(7, "seven");
    EXPECT_EQ(held->number, 7);
    EXPECT_EQ((*held).text, "seven");
    EXPECT_EQ(&held.get(), held.operator->());
  }
  EXPECT_EQ(gDestroyed, 0);

  static NoDestructor<std::vector<int>> list{1, 2, 3};
  EXPECT_EQ(*list, (std::vector<int>{1, 2, 3}));
  static const NoDestructor<std::vector<int>> sized(std::size_t{4}, 9);
  EXPECT_EQ(*sized, (std::vector<int>{9, 9, 9, 9}));
  // The braced lists the long-lived constants are written with: a literal for a string, a list
  // of strings, a map literal, an array's elements.
  static const NoDestructor<std::string> text{"abc"};
  EXPECT_EQ(*text, "abc");
  static const NoDestructor<std::vector<std::string>> names{"a", "b"};
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));
  static const NoDestructor<std::map<std::string, std::vector<std::string>>> map{{"a", {"b", "c"}},
                                                                                 {"d", {}}};
  EXPECT_EQ(map->at("a"), (std::vector<std::string>{"b", "c"}));
  static const NoDestructor<std::array<std::string, 2>> pair{"x", "y"};
  EXPECT_EQ((*pair)[1], "y");
}

}  // namespace
}  // namespace tw
