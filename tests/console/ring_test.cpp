// The two rings at their edges: full with one slot free, wrap-around, counts.
// A ring is placed by moving its read index first and then filling it.

#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

struct TxRingCase {
    uint32_t ui32Read;  // read index
    uint32_t ui32Held;  // bytes held; the write index is read + held mod 1024
    int iFree;          // UARTTxBytesFree
    bool bFull;
};

class TxRing : public ConsoleTest, public ::testing::WithParamInterface<TxRingCase> {};

TEST_P(TxRing, CountAndFullness) {
    const TxRingCase &ring = GetParam();
    Configure();
    PlaceTxRing(ring.ui32Read);
    std::string held(ring.ui32Held, 'h');
    ASSERT_EQ(UARTwrite(held.data(), ring.ui32Held), static_cast<int>(ring.ui32Held));

    EXPECT_EQ(UARTTxBytesFree(), ring.iFree);
    EXPECT_EQ(UARTwrite("+", 1), ring.bFull ? 0 : 1);
    EXPECT_EQ(Drain(), std::string(16, '~') + held + (ring.bFull ? "" : "+"));
}

INSTANTIATE_TEST_SUITE_P(
    Edges, TxRing,
    ::testing::Values(TxRingCase{0, 0, 1024, false},      // empty: write 0, read 0
                      TxRingCase{5, 0, 1024, false},      // empty: write 5, read 5
                      TxRingCase{0, 1023, 1, true},       // write 1023, read 0
                      TxRingCase{5, 1023, 1, true},       // write 4, read 5
                      TxRingCase{1000, 34, 990, false},   // write 10, read 1000: count 34
                      TxRingCase{1000, 1022, 2, false},   // one slot left before full
                      TxRingCase{1023, 1, 1023, false})); // write wraps to 0

struct RxRingCase {
    uint32_t ui32Read;
    uint32_t ui32Held;
    bool bFull;
};

class RxRing : public ConsoleTest, public ::testing::WithParamInterface<RxRingCase> {};

TEST_P(RxRing, CountAndFullness) {
    const RxRingCase &ring = GetParam();
    Configure();
    PlaceRxRing(ring.ui32Read);
    UARTEchoSet(false);
    std::string held;
    for (uint32_t i = 0; i < ring.ui32Held; ++i) held.push_back(static_cast<char>('A' + i % 26));
    for (size_t i = 0; i < held.size(); i += 16) chip.Receive(held.substr(i, 16));

    EXPECT_EQ(UARTRxBytesAvail(), static_cast<int>(ring.ui32Held));
    chip.Receive("+");
    EXPECT_EQ(TakeRing(), held + (ring.bFull ? "" : "+"));
}

INSTANTIATE_TEST_SUITE_P(Edges, RxRing,
                         ::testing::Values(RxRingCase{0, 0, false},
                                           RxRingCase{100, 48, false},  // write 20: count 48
                                           RxRingCase{0, 127, true},    // write 127, read 0
                                           RxRingCase{5, 127, true},    // write 4, read 5
                                           RxRingCase{127, 1, false},   // write wraps to 0
                                           RxRingCase{64, 126, false}));

}  // namespace
}  // namespace console_test
