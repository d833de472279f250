/*
 * Checks unique_fd with the descriptors of real pipes, asking the system whether each one is still
 * open. A test copies the number out of its holder first, since a holder that has given up its
 * descriptor no longer knows it. The system reuses free numbers, so nothing may open a descriptor
 * between a close and the check for it.
 */
#include "common/unique_fd.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace zelkapp {
namespace {

// Only EBADF means closed; any other failure of fcntl still speaks of an open descriptor.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// The two ends of a new pipe, each held.
struct held_pipe {
  held_pipe() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(pipe(ends), 0);
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
  }
  unique_fd read_end;
  unique_fd write_end;
};

TEST(unique_fd_test, closes_once_when_destroyed_and_is_empty_below_zero) {
  int fd = -1;
  {
    held_pipe p;
    fd = p.read_end.get();
    EXPECT_TRUE(p.read_end);
    EXPECT_TRUE(is_open(fd));
  }
  EXPECT_FALSE(is_open(fd));
  EXPECT_FALSE(unique_fd());
  EXPECT_FALSE(unique_fd(-1));
  EXPECT_EQ(unique_fd(-5).get(), -1) << "any failed call's result reads as empty";
}

TEST(unique_fd_test, reset_closes_what_was_held_and_release_hands_it_on) {
  held_pipe p;
  const int first = p.read_end.get();
  // From here no holder closes second, until the reset below takes it over.
  const int second = p.write_end.release();
  EXPECT_FALSE(p.write_end);
  EXPECT_TRUE(is_open(second)) << "a released descriptor is not closed";
  p.read_end.reset(second);
  EXPECT_FALSE(is_open(first));
  EXPECT_EQ(p.read_end.get(), second);
  p.read_end.reset();
  EXPECT_FALSE(p.read_end);
  EXPECT_FALSE(is_open(second));
}

TEST(unique_fd_test, moving_hands_the_descriptor_on_and_closes_the_one_replaced) {
  held_pipe p;
  const int r = p.read_end.get();
  const int w = p.write_end.get();
  unique_fd a(std::move(p.read_end));
  EXPECT_FALSE(p.read_end);
  EXPECT_EQ(a.get(), r);
  a = std::move(p.write_end);
  // The assignment closed r, which a had held since its construction.
  EXPECT_FALSE(is_open(r));
  EXPECT_TRUE(is_open(w));
  EXPECT_EQ(a.get(), w);
  unique_fd& self = a;
  a = std::move(self);
  EXPECT_TRUE(is_open(w)) << "moving a holder onto itself keeps the descriptor";
}

}  // namespace
}  // namespace zelkapp
