/*
 * Exercises the growable vector and stack, the node pool, the block region and the FIFO, each on a
 * TestHandle whose live count must return to zero after freeing. Random runs compare the stack
 * with std::vector and the FIFO with std::deque. The last two tests install error handlers that
 * return, showing that a failed allocation leaves a container unchanged.
 */
#include "dst/containers.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "support/test_handle.h"

namespace {

TEST(Vec, DefaultReadsAndGrowth) {
  TestHandle h;
  int def = -1;
  int* v = DSTVecCreate<int>(h, 4, &def);
  EXPECT_EQ(DSTVecGet(v, 100), -1);
  EXPECT_EQ(DSTVecCapacity(v), 4u);  // reading never grows
  // Index 4 in capacity 4 doubles it to 8; the new slots, and slot 8 just past them, hold the
  // default.
  DSTVecSet(v, 4, 7);
  EXPECT_EQ(DSTVecCapacity(v), 8u);
  EXPECT_EQ(v[4], 7);
  for (int i = 5; i <= 8; i++) EXPECT_EQ(v[i], -1) << i;  // slot 8 is the new default slot
  EXPECT_EQ(dst_vec_hdr(v)->defidx, 8u);
  DSTVecFree(v);

  int* w = DSTVecCreate<int>(h, 1, nullptr);
  DSTVecSet(w, 9, 3);
  EXPECT_EQ(DSTVecCapacity(w), 16u);  // 1, 2, 4, 8, 16 in one call
  EXPECT_EQ(dst_vec_hdr(w)->defidx, 0u);
  void* p = w;
  dst_vec_extend(&p, 16, sizeof(int));  // need == capacity: nothing happens
  EXPECT_EQ(p, static_cast<void*>(w));
  DSTVecFree(w);
  EXPECT_EQ(h.live(), 0u);
}

TEST(Vec, RecordsAndSelfAliasingSet) {
  TestHandle h(8);
  struct Rec {
    double a;
    int b;
  } def{1.5, -1};
  Rec* v = DSTVecCreate<Rec>(h, 1, def);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % alignof(Rec), 0u);
  DSTVecSet(v, 0, Rec{2.5, 7});
  // v[0] refers into the block that this growth moves; the checks show its value still reached
  // slot 1000 and the gap got the default 1.5.
  DSTVecSet(v, 1000, v[0]);  // the value lives in the block that moves
  EXPECT_EQ(v[1000].b, 7);
  EXPECT_EQ(DSTVecGet(v, 999).a, 1.5);
  DSTVecFree(v);
}

TEST(Vec, BadSizesAreReported) {
  TestHandle h;
  EXPECT_EQ(ErrorOf([&] { DSTVecCreate<int>(h, 0, nullptr); }), "bad vec size, 0 -- DSTVecCreate");
  EXPECT_EQ(ErrorOf([&] { DSTStackCreate<int>(h, 0); }), "bad stack size, 0 -- DSTStackCreate");
  int* v = DSTVecCreate<int>(h, 1, nullptr);
  // An index too large to size is reported as an allocation failure, and the capacity stays 1.
  EXPECT_EQ(ErrorOf([&] { DSTVecSet(v, SIZE_MAX, 1); }), "memory allocation failed");
  EXPECT_EQ(ErrorOf([&] { DSTVecSet(v, SIZE_MAX / 2, 1); }), "memory allocation failed");
  EXPECT_EQ(DSTVecCapacity(v), 1u);
  DSTVecFree(v);
  // The default handle ends the process, so this runs in a child whose exit status and stderr are
  // checked.
  ChildResult c = RunInChild([] { DSTVecCreate<int>(KRODefaultHandle, 0, nullptr); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "ERROR: bad vec size, 0 -- DSTVecCreate.\n");
}

TEST(Stack, PushPopAgainstStd) {
  TestHandle h;
  int* s = DSTStackCreate<int>(h, 1);
  for (int i = 0; i < 3; i++) DSTStackPush(s, i);
  // With room for 1, the second push grows to 2 and the third to 4.
  EXPECT_EQ(DSTVecCapacity(s), 4u);  // one doubling per push that finds it full
  EXPECT_EQ(DSTStackPop(s), 2);
  std::vector<int> ref = {0, 1};
  std::mt19937 rng(5);
  for (int step = 0; step < 100000; step++) {
    // Pushes about two thirds of the time, and always when the reference is empty, so no pop finds
    // an empty stack.
    if (ref.empty() || rng() % 3) {
      int x = static_cast<int>(rng());
      DSTStackPush(s, x);
      ref.push_back(x);
    } else {
      ASSERT_EQ(DSTStackPop(s), ref.back());
      ref.pop_back();
    }
    ASSERT_EQ(DSTStackSize(s), ref.size());
  }
  DSTStackFree(s);
  EXPECT_EQ(h.live(), 0u);
}

TEST(Pool, NodeSizesAndReuse) {
  struct Row {
    uint32_t align;
    size_t size, nodesize;
  } rows[] = {{4, 8, 8}, {4, 10, 16}, {2, 3, 8}, {16, 10, 16}, {4, 17, 24}};
  for (const Row& r : rows) {
    TestHandle h(r.align);
    DSTPool* p = DSTPoolCreate(h, r.size, 3);
    EXPECT_EQ(p->nodesize, r.nodesize) << r.size;
    EXPECT_EQ(h.live(), 1u);  // no chunk before the first get
    void* a = DSTPoolGet(p);
    void* b = DSTPoolGet(p);
    EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), static_cast<ptrdiff_t>(r.nodesize));
    DSTPoolPut(p, a);
    EXPECT_EQ(DSTPoolGet(p), a);  // last in, first out
    // a, b and this node fill the first 3-node chunk, so the next get adds a second chunk: with
    // the pool record, three live blocks.
    DSTPoolGet(p);
    DSTPoolGet(p);  // a second chunk
    EXPECT_EQ(h.live(), 3u);
    DSTPoolFree(p);
    EXPECT_EQ(h.live(), 0u);
  }
  TestHandle h;
  DSTPool* one = DSTPoolCreate(h, 8, 1);
  void* n1 = DSTPoolGet(one);
  // With one node per chunk the free list is empty after the first get, so the next get needs a
  // new chunk.
  EXPECT_EQ(one->free, nullptr);
  EXPECT_NE(DSTPoolGet(one), n1);
  DSTPoolFree(one);
}

TEST(Region, BlocksGrowToLargeRequests) {
  TestHandle h(4);
  DSTRegion* r = DSTRegionCreate(h, 6, 4);
  // The element size 6 is rounded up to 8 under alignment 4, so a and b lie 3 times 8 = 24 bytes
  // apart.
  EXPECT_EQ(r->elemsize, 8u);
  char* a = DSTRegionAlloc<char>(r, 3);
  char* b = DSTRegionAlloc<char>(r, 1);
  EXPECT_EQ(b - a, 24);
  char* c = DSTRegionAlloc<char>(r, 10);  // more than a block: a block of 10
  EXPECT_EQ(r->count, 10u);
  EXPECT_EQ(r->blocks->buf, c);
  char* d = DSTRegionAlloc<char>(r, 1);  // the 10-element block is full
  EXPECT_EQ(r->blocks->buf, d);
  // All 10 elements of 8 bytes in c are writable.
  memset(c, 1, 80);
  DSTRegionFree(r);
  EXPECT_EQ(h.live(), 0u);
}

TEST(Fifo, AgainstStdDeque) {
  TestHandle h;
  DSTFifo* f = DSTFifoCreate(h, 4, sizeof(double));
  double x = 1.0;
  DSTFifoInsert(f, &x);
  DSTFifoDeleteTop(f);
  EXPECT_TRUE(DSTFifoEmpty(f));
  // Emptying the FIFO also clears its tail pointer.
  EXPECT_EQ(f->tail, nullptr);
  std::deque<double> ref;
  std::mt19937 rng(9);
  for (int step = 0; step < 50000; step++) {
    if (ref.empty() || rng() % 2) {
      double v = static_cast<double>(rng());
      DSTFifoInsert(f, &v);
      ref.push_back(v);
    } else {
      ASSERT_EQ(*DSTFifoTop<double>(f), ref.front());
      DSTFifoDeleteTop(f);
      ref.pop_front();
    }
    ASSERT_EQ(DSTFifoEmpty(f), ref.empty());
  }
  DSTFifoFree(f);
  EXPECT_EQ(h.live(), 0u);
}

}  // namespace

namespace {

// With a handle whose error returns, a failed growth leaves the container as it was.
TEST(Vec, FailedGrowthWritesNothing) {
  SYSHandle h = kro_default_handle_rec;
  h.error = [](SYSHandle*, const char*) {};
  h.memrealloc = [](SYSHandle*, void*, size_t) -> void* { return nullptr; };
  int* v = DSTVecCreate<int>(&h, 2, nullptr);
  DSTVecSet(v, 5, 1);
  EXPECT_EQ(DSTVecCapacity(v), 2u);
  int* s = DSTStackCreate<int>(&h, 1);
  // This push needs growth past 1 slot, which fails, so the size stays 1.
  DSTStackPush(s, 1);
  DSTStackPush(s, 2);
  EXPECT_EQ(DSTStackSize(s), 1u);
  DSTVecFree(v);
  DSTStackFree(s);
}

}  // namespace

namespace {

TEST(Fifo, FailedNodeAllocationInsertsNothing) {
  SYSHandle h = kro_default_handle_rec;
  h.error = [](SYSHandle*, const char*) {};
  // The handlers must be captureless lambdas to convert to function pointers, so the counter is
  // static rather than captured.
  static int allowed;
  allowed = 2;  // the record and the pool record, then nothing
  h.memalloc = [](SYSHandle*, size_t size) -> void* { return allowed-- > 0 ? malloc(size) : nullptr; };
  h.clralloc = [](SYSHandle*, size_t n, size_t size) -> void* {
    return allowed-- > 0 ? calloc(n, size) : nullptr;
  };
  DSTFifo* f = DSTFifoCreate(&h, 4, sizeof(int));
  int x = 3;
  DSTFifoInsert(f, &x);
  EXPECT_TRUE(DSTFifoEmpty(f));
  DSTFifoFree(f);
}

}  // namespace
