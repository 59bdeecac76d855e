// SPDX-License-Identifier: MIT
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>

using namespace velmarin;

namespace {

// Exercises the Result and Error types through small helpers that fail on chosen input. Digits are
// parsed and summed to show errors passing through TRY, a void check guards a move-only value, and
// the last tests cover forced access to a missing value and the search through an error chain.
Result<int> parse_digit(char c)
{
    if (c < '0' || c > '9')
        return fail(std::string("not a digit: ") + c);
    return c - '0';
}

Result<int> sum_of_two(char a, char b)
{
    // TRY yields the digit, or returns the error from this function at once, so b is not parsed
    // when a fails.
    int x = TRY(parse_digit(a));
    int y = TRY(parse_digit(b));
    return x + y;
}

Result<void> check_positive(int n)
{
    // Zero counts as not positive; make_owned(0) relies on that to fail.
    if (n <= 0)
        return fail(Error::message("not positive").context("checking"));
    return {};
}

Result<std::unique_ptr<int>> make_owned(int n)
{
    // With a void result TRY works as a plain statement.
    TRY(check_positive(n));
    return std::make_unique<int>(n);
}

}

TEST(Result, TryPropagatesTheFirstError)
{
    EXPECT_EQ(sum_of_two('3', '4').value(), 7);
    auto bad = sum_of_two('3', 'x');
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), "not a digit: x");
    EXPECT_EQ(sum_of_two('3', 'x').value_or(-1), -1);
}

TEST(Result, WorksWithVoidAndMoveOnlyValues)
{
    EXPECT_TRUE(check_positive(1).has_value());
    auto owned = make_owned(5);
    ASSERT_TRUE(owned);
    // The first star reaches the unique_ptr in the result, the second the int.
    EXPECT_EQ(**owned, 5);
    auto refused = make_owned(0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full_text(), "checking: not positive");
}

TEST(Result, ValueOfAnErrorIsAProgrammingFault)
{
    EXPECT_THROW((void)parse_digit('x').value(), PanicError);
    EXPECT_THROW(MUST(parse_digit('x')), PanicError);
    EXPECT_EQ(MUST(parse_digit('8')), 8);
}

TEST(Error, ChainHelpersFindTheOutermostDetail)
{
    // Each context wraps the error so far, so the one added last is the outermost and comes first
    // in the full text.
    auto error = Error::http(503, std::string("busy"), "Service Unavailable").context("GET /api/moment").context("moment");
    EXPECT_EQ(error.text(), "moment");
    EXPECT_EQ(error.full_text(), "moment: GET /api/moment: Service Unavailable");
    ASSERT_NE(error.find<HttpInfo>(), nullptr);
    EXPECT_EQ(error.find<HttpInfo>()->status, 503);
    EXPECT_EQ(error.find<HttpInfo>()->code, "busy");
    EXPECT_FALSE(error.holds<UnauthorizedInfo>());

    auto outer = Error::http(500, std::nullopt, "outer");
    auto combined = std::move(outer).caused_by(Error::http(404, std::nullopt, "inner").context("ctx"));
    EXPECT_EQ(combined.find<HttpInfo>()->status, 500) << "the first match from the outside counts";
    // The three links are "outer", "ctx" and "inner".
    EXPECT_EQ(combined.chain().size(), 3u);

    auto sys = Error::from_errno(2, "open settings.json");
    EXPECT_EQ(sys.find<SystemInfo>()->errno_value, 2);
    // Only the prefix is compared, since the system's wording for error 2 varies by platform.
    EXPECT_EQ(sys.text().rfind("open settings.json: ", 0), 0u);
}
