/*****************************************************************************
 * semihost_newlib.c - A test image on newlib's semihosting (rdimon.specs):
 * printf to the host's console, a file read through fopen when the command
 * line names one, the time, and exit() with the code the command line gives
 * (default 0).
 *****************************************************************************/

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char **argv)
{
    printf("hello from newlib: %d args, pi is about %.3f\n", argc, 3.14159);
    if (argc > 1 && argv[1][0] != '-')
    {
        FILE *pFile = fopen(argv[1], "r");
        if (pFile == NULL)
        {
            perror(argv[1]);
        }
        else
        {
            char pcLine[64];
            while (fgets(pcLine, sizeof(pcLine), pFile) != NULL)
            {
                printf("read: %s", pcLine);
            }
            fclose(pFile);
        }
    }
    fprintf(stderr, "on stderr at clock %ld\n", (long)clock());
    fflush(stdout);
    exit(argc > 2 ? atoi(argv[2]) : 0);
}
