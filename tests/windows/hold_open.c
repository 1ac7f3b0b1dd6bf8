/* Holds a file open the way a reader or a virus scanner may, sharing reads
   and writes but not deletion, so that Windows refuses to replace it; writes
   HELD once it holds it and lets go when a file RELEASE appears.
     hold_open FILE HELD RELEASE */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    FILE* held = fopen(argv[2], "w");
    if (!held) return 1;
    fclose(held);
    while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES) Sleep(10);
    CloseHandle(file);
    return 0;
}
