#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "../Shell/ShellTestApp.h"
#include "Platform/HeapTrim.h"

namespace kestrune {
namespace {

using testing::pumpUntil;

double residentMiB() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Small pieces freed between pieces still in use stay resident until the heap is trimmed; a burst
// of requests trims once, after it, and gives those pages back.
TEST(HeapTrim, ABurstOfRequestsGivesTheFreedPiecesBackOnce) {
    testing::shellApp();
    std::vector<char*> pieces(64 * 1024);
    for (char*& p : pieces) {
        p = static_cast<char*>(std::malloc(1024));
        std::memset(p, 1, 1024);
    }
    // One piece in 64 stays, so no stretch at the heap's top can simply be cut off.
    for (size_t i = 0; i < pieces.size(); ++i)
        if (i % 64 != 0) std::free(pieces[i]);
    const double held = residentMiB();

    const int before = platform::heapTrims();
    for (int i = 0; i < 3; ++i) platform::trimHeapSoon(50);
    ASSERT_TRUE(pumpUntil([&] { return platform::heapTrims() > before; }));
    testing::spin(200);
    EXPECT_EQ(platform::heapTrims(), before + 1);
    EXPECT_LT(residentMiB(), held - 32) << "held " << held << " MiB";

    for (size_t i = 0; i < pieces.size(); i += 64) std::free(pieces[i]);
}

}  // namespace
}  // namespace kestrune
