#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace tw
