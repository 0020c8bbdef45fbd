// The library's threads: a thread that ends its own session at once (a peer that closed
// straight after connecting) looks at its handle to detach itself, so the handle must be
// in place before the thread's body runs.
#include "vask_porting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

TEST(VaskThreads, BodySeesItsOwnHandle)
{
    // Many at once, as a busy device accepts sessions: the window between the thread's
    // start and the handle's store is widest when the starter is descheduled.
    constexpr int kThreads = 400;
    std::vector<std::unique_ptr<std::thread>> handles;
    std::atomic<int> seen{0};
    for (int i = 0; i < kThreads; ++i)
        handles.push_back(std::make_unique<std::thread>());
    for (auto& h : handles) {
        std::thread* t = h.get();
        ASSERT_TRUE(vask_thread_start(*t, "own_handle", [t, &seen] {
            if (t->joinable() && t->get_id() == std::this_thread::get_id())
                ++seen;
        }));
    }
    for (auto& h : handles)
        h->join();
    EXPECT_EQ(seen.load(), kThreads);
}

} // namespace
