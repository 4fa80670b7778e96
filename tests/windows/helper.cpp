// What the Windows end-to-end table needs of a Windows program besides kodrix.exe:
// holding a file open, a file's attributes, the ANSI code page.
//   helper hold FILE none|read SECONDS   opens FILE sharing nothing or reading only,
//                                         says "held" and keeps it open
//   helper attributes FILE [VALUE]       prints the attributes, or sets them
//   helper code-page                     prints the ANSI code page
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

namespace {

std::wstring wide(const char* utf8)
{
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), size);
    return text.c_str();
}

int hold(const char* name, const std::string& share, int seconds)
{
    const HANDLE handle = ::CreateFileW(wide(name).c_str(), GENERIC_READ, share == "read" ? FILE_SHARE_READ : 0,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        std::printf("error %lu\n", ::GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    ::Sleep(static_cast<DWORD>(seconds) * 1000);
    ::CloseHandle(handle);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "hold" && argc == 5) {
        return hold(argv[2], argv[3], std::atoi(argv[4]));
    }
    if (command == "attributes" && argc == 3) {
        std::printf("%lu\n", ::GetFileAttributesW(wide(argv[2]).c_str()));
        return 0;
    }
    if (command == "attributes" && argc == 4) {
        return ::SetFileAttributesW(wide(argv[2]).c_str(), std::strtoul(argv[3], nullptr, 0)) != 0 ? 0 : 1;
    }
    if (command == "code-page") {
        std::printf("%u\n", ::GetACP());
        return 0;
    }
    std::fprintf(stderr, "usage: helper hold|attributes|code-page ...\n");
    return 2;
}
