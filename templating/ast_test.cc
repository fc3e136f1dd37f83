#include "templating/ast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace templating {
namespace {

// Allocations of every size class the tree uses, and ones larger than a block, come back aligned
// and apart: each keeps the bytes written to it while the others are written.
TEST(ArenaTest, AllocationsAreAlignedAndDoNotOverlap) {
  struct Request {
    size_t bytes;
    size_t alignment;
  };
  const Request kRequests[] = {
      {1, 1},          {3, 1},    {8, 8},          {24, 8}, {1, 16},  {40, 16},
      {60000, 8},      {7000, 1}, {200 * 1024, 8}, {5, 1},  {16, 16}, {1, 8},
      {64 * 1024, 16}, {100, 4},  {300 * 1024, 1}, {2, 2},
  };
  Arena arena;
  std::vector<unsigned char*> blocks;
  for (size_t i = 0; i < std::size(kRequests); ++i) {
    const Request& request = kRequests[i];
    auto* p = static_cast<unsigned char*>(arena.Allocate(request.bytes, request.alignment));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % request.alignment, 0u) << i;
    std::memset(p, static_cast<int>(i + 1), request.bytes);
    blocks.push_back(p);
  }
  for (size_t i = 0; i < std::size(kRequests); ++i) {
    for (size_t b = 0; b < kRequests[i].bytes; ++b) {
      ASSERT_EQ(blocks[i][b], static_cast<unsigned char>(i + 1)) << i << " byte " << b;
    }
  }
}

// The bytes given back after the kept ones go to the next allocation, which stays aligned.
TEST(ArenaTest, ShortenedAllocationGivesItsEndToTheNext) {
  Arena arena;
  char* const string = static_cast<char*>(arena.Allocate(30, 1));
  arena.ShortenLast(string, 5);
  char* const next = static_cast<char*>(arena.Allocate(8, 8));
  EXPECT_GE(next, string + 5);
  EXPECT_LT(next, string + 30);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(next) % 8, 0u);
}

TEST(ArenaTest, VectorsGrowInTheArenaAndCopiesKeepIt) {
  Arena arena;
  ArenaVector<int> numbers(&arena);
  for (int i = 0; i < 100000; ++i) numbers.push_back(i);
  ArenaVector<int> copy = numbers;
  EXPECT_EQ(copy.arena(), &arena);
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(copy[static_cast<size_t>(i)], i);
  EXPECT_EQ(arena.Copy(""), "");
  EXPECT_EQ(arena.Copy("text"), "text");
}

}  // namespace
}  // namespace templating
