// Dispatch of a canonical path that needs no redirect allocates nothing: counted here by
// replacing the global allocation functions of this test binary.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "server/response_writer.h"
#include "server/router.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace server {
namespace {

TEST(RouteTableAllocationTest, CanonicalPathsDispatchWithoutAllocating) {
  RouteTable table;
  int calls = 0;
  const Handler count = [&calls](ResponseWriter&, const Request&) { ++calls; };
  ASSERT_TRUE(table.Add("GET /assets/", count).Ok());
  ASSERT_TRUE(table.Add("GET /ping", count).Ok());
  ASSERT_TRUE(table.Add("GET /", count).Ok());
  // The handlers never touch the writer, so it needs no connection.
  ResponseWriter writer(nullptr, nullptr);
  for (const char* path : {"/ping", "/", "/assets/css/site.css", "/a b/c", "/index.html"}) {
    SCOPED_TRACE(path);
    Request request;
    request.method = "GET";
    request.target = path;
    request.path = path;
    table.Serve(writer, request);  // warms the per-thread scratch space
    const long before = allocations.load();
    table.Serve(writer, request);
    EXPECT_EQ(allocations.load() - before, 0);
  }
  EXPECT_EQ(calls, 10);
}

}  // namespace
}  // namespace server
