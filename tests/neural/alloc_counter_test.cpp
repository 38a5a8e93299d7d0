// The allocation counter is what every real-time test relies on, so it is
// checked here against each kind of call it claims to see.
#include "support/alloc_counter.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keeps the optimiser from dropping an allocation whose result is unused.
void* volatile sink;

// One labelled action that should cause exactly one counted event; the name appears in the failure
// message.
struct CountedCall
{
    const char* name;
    std::function<void()> call;
};

// Each action has to count as exactly one allocation and one release. Exact counts also catch
// double counting, for instance when operator new is seen once itself and again through the malloc
// beneath it.
TEST(AllocCounter, SeesEveryFormOfHeapAllocation)
{
    const CountedCall calls[] = {
        {"malloc",
         [] {
             sink = std::malloc(24);
             std::free(sink);
         }},
        {"calloc",
         [] {
             sink = std::calloc(3, 8);
             std::free(sink);
         }},
        {"realloc",
         [] {
             // With a null pointer realloc behaves like malloc, so there is no old block whose
             // release could be counted too.
             sink = std::realloc(nullptr, 40);
             std::free(sink);
         }},
        {"aligned_alloc",
         [] {
             sink = aligned_alloc(64, 128);
             std::free(sink);
         }},
        {"posix_memalign",
         [] {
             // The function returns the block through a void**, and the address of the volatile
             // sink does not convert to one, hence the local pointer.
             void* p = nullptr;
             (void) posix_memalign(&p, 64, 128);
             sink = p;
             std::free(p);
         }},
        {"memalign",
         [] {
             sink = memalign(64, 128);
             std::free(sink);
         }},
        {"valloc",
         [] {
             sink = valloc(128);
             std::free(sink);
         }},
        {"strdup, inside the C library",
         [] {
             char* p = strdup("counted");
             sink = p;
             std::free(p);
         }},
        {"new",
         [] {
             auto* p = new int(3);
             sink = p;
             delete p;
         }},
        {"new[]",
         [] {
             auto* p = new double[7];
             sink = p;
             delete[] p;
         }},
        {"aligned new",
         [] {
             // The explicit alignment selects the aligned operator new. A plain delete would pick
             // the unaligned form for a char, so the matching operator delete is called directly;
             // a char needs no destructor.
             auto* p = new (std::align_val_t{128}) char;
             sink = p;
             ::operator delete (p, std::align_val_t{128});
         }},
        {"vector growth",
         [] {
             // A single resize from empty makes one request, whereas growing element by element
             // would make several.
             std::vector<float> v;
             v.resize(100);
             sink = v.data();
         }},
        {"string beyond the small buffer",
         [] {
             std::string s(100, 'x');
             sink = s.data();
         }},
        {"Eigen matrix",
         [] {
             Eigen::MatrixXf m(16, 16);
             sink = m.data();
         }},
        {"shared_ptr",
         [] {
             // make_shared places the object and its control block in one allocation; wrapping a
             // separate new would count two.
             auto p = std::make_shared<int>(1);
             sink = p.get();
         }},
    };
    for (const CountedCall& c : calls)
    {
        // Created after the table, so that building the std::function objects is not counted.
        // Locals of the action are destroyed before the checks read the releases.
        testsupport::ScopedAllocCounter counter;
        c.call();
        EXPECT_EQ(counter.allocations(), 1u) << c.name;
        EXPECT_EQ(counter.deallocations(), 1u) << c.name;
        EXPECT_EQ(counter.locks(), 0u) << c.name;
    }
}

TEST(AllocCounter, KeepsTheLargestRequestOfItsOwnScope)
{
    testsupport::ScopedAllocCounter outer;
    sink = std::malloc(4000);
    std::free(sink);
    {
        testsupport::ScopedAllocCounter inner;
        // calloc's request is the product, 25 * 8 = 200 bytes, and the smaller malloc after it
        // must not replace that maximum.
        sink = std::calloc(25, 8);
        std::free(sink);
        sink = std::malloc(16);
        std::free(sink);
        EXPECT_EQ(inner.largestRequest(), 200u);
    }
    // The inner scope's 200 must not overwrite the outer maximum when it ends.
    EXPECT_EQ(outer.largestRequest(), 4000u);
    Eigen::MatrixXf m(100, 100);
    sink = m.data();
    // 100 * 100 floats take 40000 bytes; the check allows more because an allocation may include
    // alignment padding.
    EXPECT_GE(outer.largestRequest(), 40000u);
}

// Both clocks are tried because the standard library may route them to different C library calls,
// each of which the counter has to see.
TEST(AllocCounter, SeesEveryBlockingLockAndTimedWait)
{
    std::mutex mutex;
    std::timed_mutex timedMutex;
    std::shared_mutex sharedMutex;
    std::shared_timed_mutex sharedTimedMutex;
    std::condition_variable condition;
    // Deadlines already past: each call takes a free lock or times out at once.
    const auto steadyPast = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const auto systemPast = std::chrono::system_clock::now() - std::chrono::seconds(1);

    const CountedCall calls[] = {
        {"mutex", [&] { std::lock_guard<std::mutex> lock(mutex); }},
        {"exclusive shared_mutex", [&] { std::unique_lock<std::shared_mutex> lock(sharedMutex); }},
        {"shared shared_mutex", [&] { std::shared_lock<std::shared_mutex> lock(sharedMutex); }},
        {"timed mutex, steady clock",
         [&] {
             // A free mutex can be taken even with a past deadline, so it must be released again:
             // the next entry uses the same one.
             if (timedMutex.try_lock_until(steadyPast))
                 timedMutex.unlock();
         }},
        {"timed mutex, system clock",
         [&] {
             if (timedMutex.try_lock_until(systemPast))
                 timedMutex.unlock();
         }},
        {"timed shared lock, system clock",
         [&] {
             if (sharedTimedMutex.try_lock_shared_until(systemPast))
                 sharedTimedMutex.unlock_shared();
         }},
        {"timed exclusive lock, steady clock",
         [&] {
             if (sharedTimedMutex.try_lock_until(steadyPast))
                 sharedTimedMutex.unlock();
         }},
    };
    for (const CountedCall& c : calls)
    {
        testsupport::ScopedAllocCounter counter;
        c.call();
        EXPECT_EQ(counter.locks(), 1u) << c.name;
        EXPECT_EQ(counter.allocations(), 0u) << c.name;
    }

    // Taken only after the first table has run, as its first entry locks this same mutex and would
    // block. It is also outside the counters below, which must see one event per wait and not a
    // second for the mutex being reacquired.
    std::unique_lock<std::mutex> lock(mutex);
    const CountedCall waits[] = {
        {"condition wait, steady clock", [&] { condition.wait_until(lock, steadyPast); }},
        {"condition wait, system clock", [&] { condition.wait_until(lock, systemPast); }},
    };
    for (const CountedCall& c : waits)
    {
        testsupport::ScopedAllocCounter counter;
        c.call();
        EXPECT_EQ(counter.locks(), 1u) << c.name;
    }
}

TEST(AllocCounter, SeesAnUntimedConditionWait)
{
    std::mutex mutex;
    std::condition_variable condition;
    bool ready = false;
    std::unique_lock<std::mutex> lock(mutex);
    // The notifier can only take the mutex once the wait has released it.
    std::thread notifier([&] {
        std::lock_guard<std::mutex> guard(mutex);
        ready = true;
        condition.notify_one();
    });
    std::size_t locks = 0;
    {
        testsupport::ScopedAllocCounter counter;
        // The mutex has been held since before the notifier started, so ready is still false here
        // and the wait really blocks. A spurious wakeup repeats it, which is why the check below
        // asks for at least one.
        condition.wait(lock, [&] { return ready; });
        locks = counter.locks();
    }
    lock.unlock();
    notifier.join();
    EXPECT_GE(locks, 1u);
}

TEST(AllocCounter, CountsOnlyTheCurrentThreadWhileAlive)
{
    std::size_t seen = 0;
    {
        testsupport::ScopedAllocCounter outer;
        std::thread other([] {
            sink = std::malloc(8);
            std::free(sink);
        });
        // Read after the thread is constructed, which leaves the allocations of starting it out of
        // the difference. The join then ensures that the other thread's malloc has happened before
        // the count is read again.
        const std::size_t afterStart = outer.allocations();
        other.join();
        // Starting a thread allocates here; the other thread's own calls do not count.
        seen = outer.allocations() - afterStart;
        {
            testsupport::ScopedAllocCounter inner;
            sink = std::malloc(8);
            std::free(sink);
            EXPECT_EQ(inner.allocations(), 1u);
        }
        sink = std::malloc(8);
        std::free(sink);
        // The inner scope's malloc counts for the outer one as well: one there and one after it
        // make the 2.
        EXPECT_EQ(outer.allocations() - afterStart, seen + 2);
    }
    EXPECT_EQ(seen, 0u);
}

} // namespace
