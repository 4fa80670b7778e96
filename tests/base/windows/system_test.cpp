// The Windows build of the ground floor: bytes, wide names, errors, the private file's replacement.
#include "base/system.hpp"
#include "base/private_file.hpp"
#include "base/windows/handles.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <windows.h>

namespace kodrix {
namespace {

using kodrix_test::read_file;
using kodrix_test::scratch_directory;
using kodrix_test::write_file;

std::string utf8_name(const std::filesystem::path& path)
{
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

std::wstring wide_name(const std::filesystem::path& path)
{
    return path.wstring();
}

std::string read_all(int descriptor)
{
    std::string text;
    unsigned char block[7];  // small reads: each block ends anywhere
    for (;;) {
        const std::int64_t got = read_some(descriptor, block, sizeof block);
        if (got <= 0) {
            EXPECT_EQ(got, 0);
            return text;
        }
        text.append(reinterpret_cast<const char*>(block), static_cast<std::size_t>(got));
    }
}

// No byte is translated: CR LF, a lone LF and Ctrl+Z (0x1A) go through as
// they are, and a read at an offset leaves the position where it was.
TEST(WindowsSystem, BytesPassUntranslatedAndAReadAtAnOffsetKeepsThePosition)
{
    scratch_directory scratch;
    const std::string bytes = std::string("one\r\ntwo\n\x1A three\r\r\n", 20) + std::string(1, '\0') + "end";
    const std::string name = utf8_name(scratch / "bytes.txt");
    const int out = open_for_writing(name);
    ASSERT_GE(out, 0);
    ASSERT_TRUE(write_all(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(close_descriptor(out));
    EXPECT_EQ(read_file(scratch / "bytes.txt"), bytes);

    const int in = open_for_reading(name);
    ASSERT_GE(in, 0);
    unsigned char first[3];
    ASSERT_EQ(read_some(in, first, sizeof first), 3);
    unsigned char later[4];
    ASSERT_EQ(read_at(in, later, sizeof later, 8), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(later), 4), "\n\x1A t");
    EXPECT_EQ(read_at(in, later, sizeof later, 1000), 0) << "past the end";
    EXPECT_EQ(read_all(in), bytes.substr(3));
    const file_identity identity = identify_descriptor(in);
    EXPECT_TRUE(identity.regular);
    EXPECT_EQ(identity.size, bytes.size());
    EXPECT_TRUE(close_descriptor(in));

    // Emptied in place: a hidden file is written as any other, and stays hidden.
    ASSERT_NE(::SetFileAttributesW(wide_name(scratch / "bytes.txt").c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
    const int again = open_for_writing(name);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(close_descriptor(again));
    EXPECT_EQ(read_file(scratch / "bytes.txt"), "");
    EXPECT_NE(::GetFileAttributesW(wide_name(scratch / "bytes.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// Names that no ANSI code page holds whole, written as UTF-8, reach the
// file system as they are, and come back from a listing as UTF-8.
TEST(WindowsSystem, NamesBeyondTheAnsiCodePage)
{
    scratch_directory scratch;
    const std::vector<std::string> names = {"\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.txt",  // тест
                                            "\xE8\xA1\xA8.txt",                      // 表
                                            "plain.txt"};
    for (const std::string& name : names) {
        const int out = open_for_writing(utf8_name(scratch.path) + "\\" + name);
        ASSERT_GE(out, 0) << name;
        EXPECT_TRUE(write_all(out, reinterpret_cast<const unsigned char*>(name.data()), name.size()));
        EXPECT_TRUE(close_descriptor(out));
    }
    const directory_listing listing = list_directory(utf8_name(scratch.path));
    ASSERT_TRUE(listing.listed);
    EXPECT_EQ(listing.names, (std::vector<std::string>{"plain.txt", names[0], names[1]})) << "in byte order";
    const file_identity itself = identify_name_itself(utf8_name(scratch.path) + "/" + names[1]);
    EXPECT_TRUE(itself.exists && itself.regular);
    EXPECT_EQ(itself.size, names[1].size());
    EXPECT_TRUE(identify_name(utf8_name(scratch.path)).directory);
}

// The reasons are the POSIX build's, in its words.
TEST(WindowsSystem, FailuresGiveThePosixReasons)
{
    scratch_directory scratch;
    EXPECT_LT(open_for_reading(utf8_name(scratch / "missing.txt")), 0);
    EXPECT_EQ(last_system_error(), ENOENT);
    EXPECT_EQ(system_error_text(last_system_error()), "No such file or directory");
    EXPECT_EQ(identify_name(utf8_name(scratch / "missing" / "deeper.txt")).error, ENOENT);

    // Another program holds the file open and shares nothing.
    write_file(scratch / "held.txt", "held");
    const HANDLE held = ::CreateFileW(wide_name(scratch / "held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_LT(open_for_reading(utf8_name(scratch / "held.txt")), 0);
    EXPECT_EQ(system_error_text(last_system_error()), "Device or resource busy");
    ::CloseHandle(held);

    EXPECT_EQ(system_error_text(ENOSPC), "No space left on device");
    EXPECT_EQ(system_error_text(EACCES), "Permission denied");
    EXPECT_EQ(system_error_text(EISDIR), "Is a directory");
    const int directory = open_for_reading(utf8_name(scratch.path));
    ASSERT_GE(directory, 0) << "a directory opens, so that the run can say what it is";
    EXPECT_TRUE(identify_descriptor(directory).directory);
    EXPECT_TRUE(close_descriptor(directory));
}

struct private_case {
    const char* name;
    DWORD attributes;
};

// The private file takes the target's place whole: its bytes new, the
// target's read-only, hidden and system attributes kept, and the archive bit
// set, as any change of the bytes sets it.
TEST(WindowsPrivateFile, ReplacesTheTargetKeepingItsAttributes)
{
    const private_case cases[] = {
        {"plain", FILE_ATTRIBUTE_ARCHIVE},
        {"read-only", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
        {"hidden", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
        {"read-only-hidden-system", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
    };
    for (const private_case& c : cases) {
        scratch_directory scratch;
        write_file(scratch / "in.txt", "old");
        const std::wstring target = wide_name(scratch / "in.txt");
        ASSERT_NE(::SetFileAttributesW(target.c_str(), c.attributes), 0) << c.name;
        const std::string directory = utf8_name(scratch.path);
        const int held = open_directory(directory);
        ASSERT_GE(held, 0) << c.name;
        private_file file;
        ASSERT_TRUE(create_private_file(held, directory, file)) << c.name;
        ASSERT_TRUE(write_all(file.descriptor, reinterpret_cast<const unsigned char*>("new"), 3));
        ASSERT_TRUE(flush_to_disk(file.descriptor));
        EXPECT_EQ(publish_private_file(file, "in.txt"), publish_outcome::done) << c.name;
        close_descriptor(held);
        EXPECT_EQ(read_file(scratch / "in.txt"), "new") << c.name;
        EXPECT_EQ(::GetFileAttributesW(target.c_str()), c.attributes | FILE_ATTRIBUTE_ARCHIVE) << c.name;
        ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(kodrix_test::listing(scratch.path), std::vector<std::string>{"in.txt"}) << c.name;
    }
}

// A target that another program holds open without sharing deletion cannot
// be replaced: it stays as it was, and no private file is left.
TEST(WindowsPrivateFile, ATargetHeldOpenStaysAsItWas)
{
    scratch_directory scratch;
    write_file(scratch / "in.txt", "old");
    const HANDLE held = ::CreateFileW(wide_name(scratch / "in.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::string directory = utf8_name(scratch.path);
    const int in_directory = open_directory(directory);
    ASSERT_GE(in_directory, 0);
    private_file file;
    ASSERT_TRUE(create_private_file(in_directory, directory, file));
    ASSERT_TRUE(write_all(file.descriptor, reinterpret_cast<const unsigned char*>("new"), 3));
    EXPECT_EQ(publish_private_file(file, "in.txt"), publish_outcome::rename_failed);
    EXPECT_EQ(system_error_text(file.error), "Device or resource busy");
    close_descriptor(in_directory);
    ::CloseHandle(held);
    EXPECT_EQ(read_file(scratch / "in.txt"), "old");
    EXPECT_EQ(kodrix_test::listing(scratch.path), std::vector<std::string>{"in.txt"});
}

TEST(WindowsPrivateFile, DirectoryOfATarget)
{
    struct directory_case {
        const char* target;
        const char* directory;
    };
    const directory_case cases[] = {
        {"in.txt", "."},
        {"c:in.txt", "c:"},
        {"c:\\in.txt", "c:\\"},
        {"sub/in.txt", "sub/"},
        {"..\\sub\\in.txt", "..\\sub\\"},
        {"\\in.txt", "\\"},
    };
    for (const directory_case& c : cases) {
        EXPECT_EQ(directory_of(c.target), c.directory) << c.target;
    }
}

// Every UTF-16 name comes back from the UTF-8 kodrix keeps it in exactly,
// a lone surrogate too; a byte of no UTF-8 sequence reads as U+FFFD.
TEST(WindowsNames, EveryUtf16NameComesBackExactly)
{
    struct name_case {
        const char* name;
        std::wstring wide;
        std::string utf8;
    };
    const name_case cases[] = {
        {"ascii", L"a.txt", "a.txt"},
        {"cyrillic", L"\x0442\x0435\x0441\x0442", "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82"},
        {"a pair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"a lone high surrogate",
         L"a\xD800"
         L"b",
         "a\xED\xA0\x80"
         "b"},
        {"a lone low surrogate at the end", L"a\xDC01", "a\xED\xB0\x81"},
        {"two high surrogates", L"\xD800\xD800", "\xED\xA0\x80\xED\xA0\x80"},
    };
    for (const name_case& c : cases) {
        EXPECT_EQ(utf8_text(c.wide), c.utf8) << c.name;
        EXPECT_TRUE(wide_text(c.utf8) == c.wide) << c.name;
    }
    EXPECT_TRUE(wide_text("caf\xE9") == std::wstring(L"caf\xFFFD"));
    EXPECT_TRUE(wide_text("\xC0\xAF") == std::wstring(L"\xFFFD\xFFFD"));
}

}  // namespace
}  // namespace kodrix
