#include "common/env.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace vx {
namespace {

// Values the ANSI environment cannot hold reach the program as UTF-8; a value that is not valid
// UTF-16 counts as unset, as the empty value does not.
TEST(EnvVarWindows, ReadsTheWideEnvironment) {
    const wchar_t* name = L"VX_TEST_WIDE_VALUE";
    ASSERT_TRUE(SetEnvironmentVariableW(name, L"C:\\Users\\Jos\u00e9\\\u9332\u753b"));
    EXPECT_EQ(env_var("VX_TEST_WIDE_VALUE"), "C:\\Users\\Jos\xC3\xA9\\\xE9\x8C\xB2\xE7\x94\xBB");
    ASSERT_TRUE(SetEnvironmentVariableW(name, L""));
    EXPECT_EQ(env_var("VX_TEST_WIDE_VALUE"), "");
    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'\0'};
    ASSERT_TRUE(SetEnvironmentVariableW(name, lone));
    EXPECT_EQ(env_var("VX_TEST_WIDE_VALUE"), std::nullopt);
    const std::wstring long_value(5000, L'\u00e9');
    ASSERT_TRUE(SetEnvironmentVariableW(name, long_value.c_str()));
    EXPECT_EQ(env_var("VX_TEST_WIDE_VALUE").value_or("").size(), 10000u);
    ASSERT_TRUE(SetEnvironmentVariableW(name, nullptr));
    EXPECT_EQ(env_var("VX_TEST_WIDE_VALUE"), std::nullopt);
}

}  // namespace
}  // namespace vx
