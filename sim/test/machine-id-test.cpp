#include "platform/machine-id.hpp"
#include "platform/mounts.hpp"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace sim
{
namespace
{

struct MachineIdCase
{
    const char* name;
    std::string content;
    bool valid;
};

class MachineIdTest : public testing::TestWithParam<MachineIdCase>
{
};

TEST_P(MachineIdTest, RecognisesUsableIds)
{
    EXPECT_EQ(isValidMachineId(GetParam().content), GetParam().valid);
}

// A usable id is 32 lower-case hexadecimal digits with at most one newline after them; the
// TooShort row has 31.
INSTANTIATE_TEST_SUITE_P(
    Contents, MachineIdTest,
    testing::Values(
        MachineIdCase{"WithNewline", "3d1219c7c4c5404aaa1f6d2a48adfda4\n",
                      true},
        MachineIdCase{"WithoutNewline", "3d1219c7c4c5404aaa1f6d2a48adfda4",
                      true},
        MachineIdCase{"Empty", "", false},
        MachineIdCase{"Uninitialized", "uninitialized\n", false},
        MachineIdCase{"UpperCase", "3D1219C7C4C5404AAA1F6D2A48ADFDA4\n", false},
        MachineIdCase{"TooShort", "3d1219c7c4c5404aaa1f6d2a48adfda\n", false},
        MachineIdCase{"TwoNewlines", "3d1219c7c4c5404aaa1f6d2a48adfda4\n\n",
                      false}),
    [](const auto& info) { return info.param.name; });

std::optional<std::string> readIfExists(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
    {
        return std::nullopt;
    }
    std::stringstream content;
    // For an empty file this sets failbit on content, but str() still gives "", which stays
    // distinct from the nullopt of a missing file.
    content << file.rdbuf();
    return content.str();
}

struct EnsureCase
{
    const char* name;
    std::optional<std::string> hostContent; // nullopt: no file
    // True only for a row whose hostContent is already valid.
    bool keepsHostId;
};

class EnsureMachineIdTest : public testing::TestWithParam<EnsureCase>
{
  protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/velkorn-machine-id.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        std::filesystem::create_directories(root + "/etc");
        std::filesystem::create_directories(root + "/scratch");
        const auto& hostContent = GetParam().hostContent;
        if (hostContent)
        {
            // The temporary stream closes at the end of the statement, so the content is on file
            // before the fork. An empty string still creates the file.
            std::ofstream(root + "/etc/machine-id") << *hostContent;
        }
    }
    void TearDown() override
    {
        std::filesystem::remove_all(root);
    }

    // What a process inside a private namespace reads after the fix-up.
    std::string idSeenInside()
    {
        int pipeFds[2];
        EXPECT_EQ(::pipe(pipeFds), 0);
        pid_t child = ::fork();
        if (child == 0)
        {
            ::close(pipeFds[0]);
            // Both paths leave through _exit, so the child neither carries on with the test nor
            // flushes output buffers copied from the parent.
            try
            {
                // Must come before the mounts, which would otherwise be made in the namespace
                // shared with the parent.
                mounts::enterPrivateNamespace();
                mounts::mountTmpfs(root + "/scratch", "mode=0700");
                ensureMachineId(root + "/etc/machine-id", root + "/scratch");
                auto id = readIfExists(root + "/etc/machine-id").value_or("");
                (void)!::write(pipeFds[1], id.data(), id.size());
                ::_exit(0);
            }
            catch (const std::exception& e)
            {
                (void)!::write(pipeFds[1], e.what(), std::strlen(e.what()));
                ::_exit(1);
            }
        }
        ::close(pipeFds[1]);
        std::string seen;
        char buffer[256];
        // Ends at end of file, which comes only because the parent has closed its own write end.
        // Reading before waitpid keeps the child from blocking on a full pipe.
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0;)
        {
            seen.append(buffer, static_cast<size_t>(n));
        }
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // On failure seen holds the exception's message. ASSERT_EQ cannot be used here, as the
        // function returns a value.
        EXPECT_EQ(status, 0) << seen;
        return seen;
    }

    std::string root;
};

TEST_P(EnsureMachineIdTest, InsideSeesAValidIdAndTheHostFileIsUntouched)
{
    auto seen = idSeenInside();
    EXPECT_TRUE(isValidMachineId(seen)) << seen;
    if (GetParam().keepsHostId)
    {
        EXPECT_EQ(seen, GetParam().hostContent);
    }
    // Read outside the child's namespace. For the missing row both sides are nullopt, so the
    // fix-up may not leave a new file on the host.
    EXPECT_EQ(readIfExists(root + "/etc/machine-id"), GetParam().hostContent);
}

INSTANTIATE_TEST_SUITE_P(
    HostFiles, EnsureMachineIdTest,
    testing::Values(
        EnsureCase{"ValidIsKept", "0123456789abcdef0123456789abcdef\n", true},
        EnsureCase{"EmptyIsReplaced", "", false},
        EnsureCase{"UninitializedIsReplaced", "uninitialized\n", false},
        EnsureCase{"MissingIsCreated", std::nullopt, false}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace sim
