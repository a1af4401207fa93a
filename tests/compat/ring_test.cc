#include <gtest/gtest.h>
#include <dbwsim/ring.hh>

#include <string>
#include <vector>

namespace {

using dbwsim::Ring;
using dbwsim::WhenFull;

constexpr int kPop = -1;
constexpr int kClear = -2;
constexpr int kReserve = -3;  // reserveSlot() without commitSlot(): its result goes into `taken`

struct RingCase {
  const char* name;
  size_t capacity;
  WhenFull when_full;
  std::vector<int> ops;     // values to push, or kPop / kClear / kReserve
  std::vector<bool> taken;  // push() and reserveSlot() results, in order
  std::vector<int> left;    // contents at the end, oldest first
};

TEST(Ring, PushPopAndFullRingsAsTheOwnerChose) {
  const WhenFull refuse = WhenFull::kRefuse, drop = WhenFull::kDropOldest;
  const RingCase cases[] = {
      {"wraps around", 3, refuse, {1, 2, 3, kPop, kPop, 4, 5}, {1, 1, 1, 1, 1}, {3, 4, 5}},
      {"full refuses", 2, refuse, {1, 2, 3, kPop, 4, 5}, {1, 1, 0, 1, 0}, {2, 4}},
      {"full drops the oldest", 2, drop, {1, 2, 3, 4}, {1, 1, 1, 1}, {3, 4}},
      {"drops across the wrap", 3, drop, {1, 2, kPop, 3, 4, 5, 6}, {1, 1, 1, 1, 1, 1}, {4, 5, 6}},
      {"one slot keeps the last", 1, drop, {1, 2, 3}, {1, 1, 1}, {3}},
      {"no slots take nothing", 0, drop, {1, 2}, {0, 0}, {}},
      {"clear keeps the room", 2, refuse, {1, 2, kClear, 3, 4, 5}, {1, 1, 1, 1, 0}, {3, 4}},
      {"an uncommitted slot is no entry",
       2,
       refuse,
       {1, kReserve, 2, kReserve},
       {1, 1, 1, 0},
       {1, 2}},
      {"reserving makes room even uncommitted", 2, drop, {1, 2, kReserve, 3}, {1, 1, 1, 1}, {2, 3}},
  };
  for (const RingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Ring<int> r(c.capacity, c.when_full);
    std::vector<bool> taken;
    for (int op : c.ops) {
      if (op == kPop) {
        r.pop();
      } else if (op == kClear) {
        r.clear();
        EXPECT_TRUE(r.empty());
      } else if (op == kReserve) {
        const size_t before = r.size();
        int* slot = r.reserveSlot();
        taken.push_back(slot != nullptr);
        if (slot) *slot = 99;  // filled, then not committed: never seen
        EXPECT_LE(r.size(), before);
      } else {
        taken.push_back(r.push(op));
      }
      EXPECT_LE(r.size(), r.capacity());
      EXPECT_EQ(r.full(), r.size() == r.capacity());
    }
    EXPECT_EQ(taken, c.taken);
    std::vector<int> left;
    for (; !r.empty(); r.pop()) left.push_back(r.front());
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(r.capacity(), c.capacity);
  }
}

TEST(Ring, SlotsAreReusedNotReallocated) {
  Ring<std::vector<int>> r(2, WhenFull::kDropOldest);
  r.push(std::vector<int>(100, 7));
  r.push(std::vector<int>(100, 8));
  const int* first = r.front().data();
  r.pop();
  r.pop();
  // The next push lands in the first slot again and copies into its buffer.
  r.push(std::vector<int>(50, 9));
  EXPECT_EQ(r.front().data(), first);
  EXPECT_EQ(r.front(), std::vector<int>(50, 9));
  // pushSlot hands out the slot as it was: the caller fills it in place.
  std::vector<int>* slot = r.pushSlot();
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, std::vector<int>(100, 8));
  slot->assign(3, 1);
  EXPECT_EQ(r.size(), 2u);
  // Full with kDropOldest: the oldest (the 9s) makes room; a refusing ring would return null.
  ASSERT_NE(r.pushSlot(), nullptr);
  EXPECT_EQ(r.front(), std::vector<int>(3, 1));
  // reserveSlot hands out the slot push would fill; commitSlot makes it the newest entry.
  r.pop();
  std::vector<int>* reserved = r.reserveSlot();
  ASSERT_NE(reserved, nullptr);
  EXPECT_EQ(r.size(), 1u);
  reserved->assign(2, 5);
  r.commitSlot();
  ASSERT_EQ(r.size(), 2u);
  r.pop();
  EXPECT_EQ(r.front(), std::vector<int>(2, 5));
  Ring<std::string> refusing(1);
  ASSERT_TRUE(refusing.push("a"));
  EXPECT_EQ(refusing.pushSlot(), nullptr);
  EXPECT_EQ(refusing.front(), "a");
  refusing.resize(3);
  EXPECT_TRUE(refusing.empty());
  EXPECT_EQ(refusing.capacity(), 3u);
}

}  // namespace
