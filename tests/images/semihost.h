//*****************************************************************************
// semihost.h - For the test images: ARM semihosting calls (bkpt 0xab with the
// operation in r0 and its parameter block in r1), as a debugger or the
// simulator's --semihosting serves them, and a few helpers on top.
//*****************************************************************************

#ifndef TESTS_IMAGES_SEMIHOST_H
#define TESTS_IMAGES_SEMIHOST_H

#include <stdint.h>

// The operations the test images use, by their number.
enum
{
    SYS_OPEN = 0x01,
    SYS_CLOSE = 0x02,
    SYS_WRITEC = 0x03,
    SYS_WRITE0 = 0x04,
    SYS_WRITE = 0x05,
    SYS_READ = 0x06,
    SYS_READC = 0x07,
    SYS_ISERROR = 0x08,
    SYS_ISTTY = 0x09,
    SYS_SEEK = 0x0A,
    SYS_FLEN = 0x0C,
    SYS_REMOVE = 0x0E,
    SYS_CLOCK = 0x10,
    SYS_TIME = 0x11,
    SYS_ERRNO = 0x13,
    SYS_GET_CMDLINE = 0x15,
    SYS_HEAPINFO = 0x16,
    SYS_EXIT = 0x18,
    SYS_EXIT_EXTENDED = 0x20,
    SYS_ELAPSED = 0x30,
    SYS_TICKFREQ = 0x31,
};

// SYS_EXIT's reasons.
static const uint32_t ADP_Stopped_ApplicationExit = 0x20026u;
static const uint32_t ADP_Stopped_RunTimeErrorUnknown = 0x20023u;

static inline int32_t Semihost(uint32_t ui32Op, const void *pvParam)
{
    register uint32_t r0 __asm("r0") = ui32Op;
    register const void *r1 __asm("r1") = pvParam;
    __asm volatile("bkpt #0xab" : "+r"(r0) : "r"(r1) : "memory");
    return (int32_t)r0;
}

static inline void SemihostPuts(const char *pcText) { Semihost(SYS_WRITE0, pcText); }

// "-12" into pcBuf (at least 12 bytes).
static inline char *SemihostFormatInt(int32_t i32Value, char *pcBuf)
{
    char pcRev[12];
    uint32_t ui32Mag = i32Value < 0 ? 0u - (uint32_t)i32Value : (uint32_t)i32Value;
    int iLen = 0;
    do
    {
        pcRev[iLen++] = (char)('0' + ui32Mag % 10u);
        ui32Mag /= 10u;
    } while (ui32Mag != 0u);
    char *pcOut = pcBuf;
    if (i32Value < 0)
    {
        *pcOut++ = '-';
    }
    while (iLen > 0)
    {
        *pcOut++ = pcRev[--iLen];
    }
    *pcOut = '\0';
    return pcBuf;
}

static inline void SemihostPutInt(int32_t i32Value)
{
    char pcBuf[12];
    SemihostPuts(SemihostFormatInt(i32Value, pcBuf));
}

// Ends the run with an application exit and this code (SYS_EXIT_EXTENDED).
__attribute__((noreturn)) static inline void SemihostExit(uint32_t ui32Code)
{
    const uint32_t pui32Block[2] = {ADP_Stopped_ApplicationExit, ui32Code};
    Semihost(SYS_EXIT_EXTENDED, pui32Block);
    for (;;)
    {
    }
}

#endif  // TESTS_IMAGES_SEMIHOST_H
