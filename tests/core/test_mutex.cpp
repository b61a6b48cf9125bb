#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Windows/WinMutex.h"

namespace {

using namespace win;

// A name no other test of this process uses.
std::string UniqueName(const char* base)
{
    static std::atomic<int> counter{0};
    return std::string(base) + "#" + std::to_string(counter++);
}

// Runs f on another thread and returns its result.
template <typename F>
auto OnOtherThread(F f)
{
    return std::async(std::launch::async, f).get();
}

TEST(NamedMutex, OneNameOneMutex)
{
    const std::string name = UniqueName("shared");
    HANDLE a = CreateMutex(nullptr, 0, name.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(MutexExisted());
    HANDLE b = CreateMutex(nullptr, 1, name.c_str());  // exists: no initial ownership
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(MutexExisted());
    EXPECT_NE(a, b);

    ASSERT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    // Held through a, so another thread cannot take it through b.
    EXPECT_EQ(OnOtherThread([b] { return WaitForSingleObject(b, 0); }), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(b));  // the owner may release through any handle
    EXPECT_EQ(OnOtherThread([b] {
                  DWORD r = WaitForSingleObject(b, 0);
                  if (r == WAIT_OBJECT_0) ReleaseMutex(b);
                  return r;
              }),
              WAIT_OBJECT_0);

    // Unnamed mutexes are all different.
    HANDLE u1 = CreateMutex(nullptr, 1, nullptr);
    HANDLE u2 = CreateMutex(nullptr, 0, nullptr);
    EXPECT_FALSE(MutexExisted());
    EXPECT_EQ(OnOtherThread([u2] {
                  DWORD r = WaitForSingleObject(u2, 0);
                  ReleaseMutex(u2);
                  return r;
              }),
              WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(u1));

    for (HANDLE h : {a, b, u1, u2}) EXPECT_TRUE(CloseHandle(h));
}

TEST(NamedMutex, InitialOwnerAndRecursiveOwnership)
{
    HANDLE m = CreateMutex(nullptr, 1, UniqueName("owned").c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(OnOtherThread([m] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT);

    // Taken twice more by its owner: three releases free it, a fourth fails.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(OnOtherThread([m] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_TRUE(CloseHandle(m));
}

TEST(NamedMutex, ReleaseIsOwnerChecked)
{
    HANDLE m = CreateMutex(nullptr, 0, UniqueName("checked").c_str());
    EXPECT_FALSE(ReleaseMutex(m));  // nobody owns it
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(OnOtherThread([m] { return ReleaseMutex(m); }));
    // Still ours: another thread still cannot take it.
    EXPECT_EQ(OnOtherThread([m] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(CloseHandle(m));
}

TEST(NamedMutex, TimedWaitFromAnotherThread)
{
    HANDLE m = CreateMutex(nullptr, 1, UniqueName("timed").c_str());

    // Held: a limited wait gives up, and not before its time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OnOtherThread([m] { return WaitForSingleObject(m, 60); }), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(55));

    // Released while the other thread waits: it takes the mutex.
    std::promise<void> waiting;
    std::future<void> waiting_f = waiting.get_future();
    auto waiter = std::async(std::launch::async, [m, &waiting] {
        waiting.set_value();
        const DWORD r = WaitForSingleObject(m, 20000);
        const BOOL released = (r == WAIT_OBJECT_0) ? ReleaseMutex(m) : 0;
        return std::make_pair(r, released);
    });
    waiting_f.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ReleaseMutex(m));
    const auto [result, released] = waiter.get();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_TRUE(released);
    EXPECT_TRUE(CloseHandle(m));
}

TEST(NamedMutex, OwnerThreadEndingAbandonsTheMutex)
{
    HANDLE m = CreateMutex(nullptr, 0, UniqueName("abandoned").c_str());
    std::thread([m] { WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED);
    // Ownership passed on with it.
    EXPECT_EQ(OnOtherThread([m] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(CloseHandle(m));
}

TEST(NamedMutex, ClosedHandlesAndTheNameGoWithTheLastHandle)
{
    const std::string name = UniqueName("closing");
    HANDLE a = CreateMutex(nullptr, 0, name.c_str());
    HANDLE b = CreateMutex(nullptr, 0, name.c_str());
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_FALSE(CloseHandle(a));
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_FAILED);
    EXPECT_FALSE(ReleaseMutex(a));

    HANDLE c = CreateMutex(nullptr, 0, name.c_str());
    EXPECT_TRUE(MutexExisted());  // b keeps it alive
    EXPECT_TRUE(CloseHandle(b));
    EXPECT_TRUE(CloseHandle(c));
    HANDLE d = CreateMutex(nullptr, 0, name.c_str());
    EXPECT_FALSE(MutexExisted());
    EXPECT_TRUE(CloseHandle(d));

    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(nullptr));
}

}  // namespace
