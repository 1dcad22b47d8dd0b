//*****************************************************************************
// semihost_probe.cpp - A test image that does what its semihosting command
// line says, one word at a time, and reports each result on the semihosting
// console:
//   cat:NAME        open NAME for reading and print its bytes, or the errno
//   put:NAME=TEXT   create NAME with TEXT in it
//   tty             write through ":tt" and ask whether it is a terminal
//   readtty         read up to 32 bytes from ":tt" (standard input) and print them
//   chars           "ok" and a line end one character at a time (SYS_WRITEC),
//                   then one character read from the console (SYS_READC)
//   seek:NAME:POS   open NAME (":tt" too), seek to POS and print the rest, or the errno
//   iserror         SYS_ISERROR of 0 and of -1
//   seconds         SYS_TIME after a 1.2 s busy wait
//   time            simulated time across a 0.3 s busy wait at 16 MHz
//   heap            SYS_HEAPINFO's stack base against the vector table's
//   exit:N          end the run with code N (SYS_EXIT_EXTENDED)
//   exit1           end the run with SYS_EXIT, an application exit
//   abort           end the run with SYS_EXIT, a run-time error
//   remove:NAME     an operation the simulator does not offer
// After the last word it loops, as firmware does.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/sysctl.h"
#include "tests/images/semihost.h"

extern "C" uint32_t __STACK_TOP;  // word 0 of the vector table

namespace {

char g_pcCmdline[256];
char g_pcData[128];

bool StartsWith(const char *pcText, const char *pcPrefix)
{
    while (*pcPrefix != '\0')
    {
        if (*pcText++ != *pcPrefix++)
        {
            return false;
        }
    }
    return true;
}

uint32_t Length(const char *pcText)
{
    uint32_t ui32Len = 0;
    while (pcText[ui32Len] != '\0')
    {
        ui32Len++;
    }
    return ui32Len;
}

int32_t Open(const char *pcName, uint32_t ui32Len, uint32_t ui32Mode)
{
    const uint32_t pui32Block[3] = {(uint32_t)pcName, ui32Mode, ui32Len};
    return Semihost(SYS_OPEN, pui32Block);
}

void PrintErrno()
{
    SemihostPuts("errno ");
    SemihostPutInt(Semihost(SYS_ERRNO, 0));
    SemihostPuts("\n");
}

void Cat(const char *pcName)
{
    SemihostPuts("cat ");
    SemihostPuts(pcName);
    SemihostPuts(": ");
    const int32_t i32Handle = Open(pcName, Length(pcName), 0);
    if (i32Handle < 0)
    {
        PrintErrno();
        return;
    }
    const int32_t i32Len = Semihost(SYS_FLEN, &i32Handle);
    const uint32_t ui32Want = i32Len > 0 && i32Len < (int32_t)sizeof(g_pcData) ? (uint32_t)i32Len : 0u;
    const uint32_t pui32Read[3] = {(uint32_t)i32Handle, (uint32_t)g_pcData, ui32Want};
    const int32_t i32Left = Semihost(SYS_READ, pui32Read);
    g_pcData[ui32Want - (uint32_t)i32Left] = '\0';
    SemihostPuts(g_pcData);
    SemihostPuts("\n");
    Semihost(SYS_CLOSE, &i32Handle);
}

void Put(const char *pcArg)
{
    const char *pcEquals = pcArg;
    while (*pcEquals != '=' && *pcEquals != '\0')
    {
        pcEquals++;
    }
    SemihostPuts("put: ");
    const int32_t i32Handle = Open(pcArg, (uint32_t)(pcEquals - pcArg), 4);  // "w"
    if (i32Handle < 0)
    {
        PrintErrno();
        return;
    }
    const char *pcText = *pcEquals == '=' ? pcEquals + 1 : pcEquals;
    const uint32_t pui32Write[3] = {(uint32_t)i32Handle, (uint32_t)pcText, Length(pcText)};
    SemihostPutInt(Semihost(SYS_WRITE, pui32Write));
    SemihostPuts(" left\n");
    Semihost(SYS_CLOSE, &i32Handle);
}

void Tty()
{
    const int32_t i32Handle = Open(":tt", 3, 4);  // standard output
    static const char pcText[] = "through :tt\n";
    const uint32_t pui32Write[3] = {(uint32_t)i32Handle, (uint32_t)pcText, sizeof(pcText) - 1};
    Semihost(SYS_WRITE, pui32Write);
    SemihostPuts("istty ");
    SemihostPutInt(Semihost(SYS_ISTTY, &i32Handle));
    SemihostPuts("\n");
}

void ReadTty()
{
    const int32_t i32Handle = Open(":tt", 3, 0);  // standard input
    const uint32_t pui32Read[3] = {(uint32_t)i32Handle, (uint32_t)g_pcData, 32u};
    const int32_t i32Left = Semihost(SYS_READ, pui32Read);
    g_pcData[32 - i32Left] = '\0';
    SemihostPuts("typed: ");
    SemihostPuts(g_pcData);
    SemihostPuts("\n");
}

void Chars()
{
    static const char pcOk[] = "ok\n";
    for (const char *pc = pcOk; *pc != '\0'; pc++)
    {
        Semihost(SYS_WRITEC, pc);
    }
    char pcText[] = "readc ?\n";
    pcText[6] = (char)Semihost(SYS_READC, 0);
    SemihostPuts(pcText);
}

void Seek(char *pcArg)
{
    char *pcColon = pcArg;
    while (*pcColon != ':' && *pcColon != '\0')
    {
        pcColon++;
    }
    // ":tt" has a colon of its own.
    if (pcColon == pcArg)
    {
        pcColon += 3;
    }
    uint32_t ui32Position = 0;
    for (const char *pc = *pcColon == ':' ? pcColon + 1 : pcColon; *pc >= '0' && *pc <= '9'; pc++)
    {
        ui32Position = ui32Position * 10u + (uint32_t)(*pc - '0');
    }
    *pcColon = '\0';
    SemihostPuts("seek ");
    SemihostPuts(pcArg);
    SemihostPuts(": ");
    const int32_t i32Handle = Open(pcArg, Length(pcArg), 0);
    const uint32_t pui32Seek[2] = {(uint32_t)i32Handle, ui32Position};
    if (i32Handle < 0 || Semihost(SYS_SEEK, pui32Seek) != 0)
    {
        PrintErrno();
        return;
    }
    const uint32_t pui32Read[3] = {(uint32_t)i32Handle, (uint32_t)g_pcData, sizeof(g_pcData) - 1u};
    const int32_t i32Left = Semihost(SYS_READ, pui32Read);
    g_pcData[sizeof(g_pcData) - 1u - (uint32_t)i32Left] = '\0';
    SemihostPuts(g_pcData);
    Semihost(SYS_CLOSE, &i32Handle);
}

void IsError()
{
    const int32_t pi32Status[2] = {0, -1};
    SemihostPuts("iserror ");
    SemihostPutInt(Semihost(SYS_ISERROR, &pi32Status[0]));
    SemihostPuts(" ");
    SemihostPutInt(Semihost(SYS_ISERROR, &pi32Status[1]));
    SemihostPuts("\n");
}

void Seconds()
{
    for (int i = 0; i < 4; i++)
    {
        SysCtlDelay(1600000u);  // 0.3 s at 16 MHz
    }
    SemihostPuts("time s ");
    SemihostPutInt(Semihost(SYS_TIME, 0));
    SemihostPuts("\n");
}

void Time()
{
    uint32_t pui32Before[2], pui32After[2];
    Semihost(SYS_ELAPSED, pui32Before);
    SysCtlDelay(1600000u);  // 4.8 million cycles at 16 MHz: 0.3 s
    Semihost(SYS_ELAPSED, pui32After);
    const int32_t i32Ticks = Semihost(SYS_TICKFREQ, 0);
    SemihostPuts("waited us ");
    SemihostPutInt((int32_t)((pui32After[0] - pui32Before[0]) / ((uint32_t)i32Ticks / 1000000u)));
    SemihostPuts(" clock cs ");
    SemihostPutInt(Semihost(SYS_CLOCK, 0));
    SemihostPuts("\n");
}

void Heap()
{
    uint32_t pui32Info[4];
    uint32_t *pui32Block = pui32Info;
    Semihost(SYS_HEAPINFO, &pui32Block);
    SemihostPuts(pui32Info[2] == (uint32_t)&__STACK_TOP ? "stack base ok\n" : "stack base wrong\n");
    SemihostPuts(pui32Info[0] >= 0x20000000u && (pui32Info[0] & 7u) == 0u ? "heap base ok\n" : "heap base wrong\n");
}

void Run(char *pcWord)
{
    if (StartsWith(pcWord, "cat:"))
    {
        Cat(pcWord + 4);
    }
    else if (StartsWith(pcWord, "put:"))
    {
        Put(pcWord + 4);
    }
    else if (StartsWith(pcWord, "tty"))
    {
        Tty();
    }
    else if (StartsWith(pcWord, "readtty"))
    {
        ReadTty();
    }
    else if (StartsWith(pcWord, "chars"))
    {
        Chars();
    }
    else if (StartsWith(pcWord, "seek:"))
    {
        Seek(pcWord + 5);
    }
    else if (StartsWith(pcWord, "iserror"))
    {
        IsError();
    }
    else if (StartsWith(pcWord, "seconds"))
    {
        Seconds();
    }
    else if (StartsWith(pcWord, "time"))
    {
        Time();
    }
    else if (StartsWith(pcWord, "heap"))
    {
        Heap();
    }
    else if (StartsWith(pcWord, "exit:"))
    {
        uint32_t ui32Code = 0;
        for (const char *pc = pcWord + 5; *pc >= '0' && *pc <= '9'; pc++)
        {
            ui32Code = ui32Code * 10u + (uint32_t)(*pc - '0');
        }
        SemihostExit(ui32Code);
    }
    else if (StartsWith(pcWord, "exit1"))
    {
        Semihost(SYS_EXIT, (const void *)ADP_Stopped_ApplicationExit);
    }
    else if (StartsWith(pcWord, "abort"))
    {
        Semihost(SYS_EXIT, (const void *)ADP_Stopped_RunTimeErrorUnknown);
    }
    else if (StartsWith(pcWord, "remove:"))
    {
        const uint32_t pui32Block[2] = {(uint32_t)(pcWord + 7), Length(pcWord + 7)};
        SemihostPuts("remove: ");
        SemihostPutInt(Semihost(SYS_REMOVE, pui32Block));
        SemihostPuts("\n");
    }
    else
    {
        SemihostPuts("unknown word\n");
    }
}

}  // namespace

extern "C" {
int main(void)
{
    uint32_t pui32Block[2] = {(uint32_t)g_pcCmdline, sizeof(g_pcCmdline)};
    if (Semihost(SYS_GET_CMDLINE, pui32Block) != 0)
    {
        SemihostPuts("no command line\n");
    }
    // The first word is the program's name.
    char *pcWord = g_pcCmdline;
    while (*pcWord != ' ' && *pcWord != '\0')
    {
        pcWord++;
    }
    while (*pcWord != '\0')
    {
        *pcWord++ = '\0';
        char *pcEnd = pcWord;
        while (*pcEnd != ' ' && *pcEnd != '\0')
        {
            pcEnd++;
        }
        const char cNext = *pcEnd;
        *pcEnd = '\0';
        Run(pcWord);
        *pcEnd = cNext;
        pcWord = pcEnd;
    }
    for (;;)
    {
    }
}
}
