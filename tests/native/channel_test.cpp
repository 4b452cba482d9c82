#include <gtest/gtest.h>

#include <thread>

#include "base/channel.hpp"

namespace tesvar::platform {
namespace {

// The last end to go may be a sender (the receiving thread ended first): it must not touch the
// channel after letting it go. The sanitizer builds catch a lock released on freed memory.
TEST(Channel, SendersOutlivingTheReceiverEndCleanly) {
    auto [sender, receiver] = channel_new<int>(1);
    Sender<int> copy = sender;
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(1).has_value());
    std::thread([moved = std::move(copy)]() mutable { EXPECT_EQ(moved.send(2).error(), 2); }).join();
}

TEST(Channel, ReceiverSeesValuesThenTheEndOfEverySender) {
    auto [sender, receiver] = channel_new<int>(2);
    std::thread writer([s = std::move(sender)]() mutable {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(s.send(i).has_value());
    });
    for (int i = 0; i < 100; ++i) EXPECT_EQ(receiver.recv(), i);
    writer.join();
    EXPECT_EQ(receiver.recv(), std::nullopt);
}

}  // namespace
}  // namespace tesvar::platform
