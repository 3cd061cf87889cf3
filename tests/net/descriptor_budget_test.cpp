// How many connections the descriptors leave room for: the cap follows the descriptors that
// everything else holds, so the store and the client always keep their headroom.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "net/descriptor_limit.hpp"

namespace zeve::net {
namespace {

TEST(DescriptorBudget, ConnectionCapLeavesTheOthersTheirDescriptorsAndHeadroom) {
  struct Case {
    std::size_t limit, open, connections, cap;
  } cases[] = {
      // A fresh node: the static reserve binds.
      {1024, 40, 0, 768},
      {65536, 60, 0, 49152},
      // The limit lowered to 256 under a running node: the static reserve, or what the node's own
      // descriptors and the headroom leave (256 - 100 - 64), whichever is less.
      {256, 60, 0, 128},
      {256, 100, 0, 92},
      {256, 500, 400, 92},  // the same, with 400 connections already held
      // A store that grew: its files come off the cap, the headroom stays.
      {1024, 900, 0, 60},
      {1024, 1000, 0, 0},  // nothing left: every newcomer is refused
      {256, 300, 10, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConnectionCapNow(c.limit, c.open, c.connections), c.cap)
        << c.limit << " " << c.open << " " << c.connections;
  }
  EXPECT_EQ(DescriptorHeadroom(256), 64u);
  EXPECT_EQ(DescriptorHeadroom(65536), 4096u);
}

TEST(DescriptorBudget, StoreTableFilesStayInsideTheReserve) {
  struct Case {
    std::size_t limit, files;
  } cases[] = {{256, 64}, {1024, 128}, {65536, 8192}, {1u << 20, 16384}, {0, 16384}};
  for (const Case& c : cases) {
    EXPECT_EQ(StoreOpenFilesFor(c.limit), c.files) << c.limit;
    if (c.limit != 0) EXPECT_LT(c.files, DescriptorReserve(c.limit)) << c.limit;
  }
}

#ifdef __linux__
TEST(DescriptorBudget, OpenDescriptorsCountsWhatTheProcessHolds) {
  auto before = OpenDescriptors();
  ASSERT_TRUE(before);
  std::vector<int> fds;
  for (int i = 0; i < 10; ++i) fds.push_back(::open("/dev/null", O_RDONLY));
  auto during = OpenDescriptors();
  for (int fd : fds) ::close(fd);
  ASSERT_TRUE(during);
  EXPECT_EQ(*during, *before + 10);
  EXPECT_EQ(OpenDescriptors(), before);
}
#endif

}  // namespace
}  // namespace zeve::net
